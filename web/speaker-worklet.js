// The PC speaker on the browser's audio thread: the project's synthesizer, part of the
// program's module (platform/browser/speaker_worklet.cpp), renders each block. This side makes
// an instance of its own of that module, from the bytes the page passes, and calls only the
// synthesizer's functions, at the places in the module's function table the page passes. The
// page posts every change of the speaker as {sentMs, atMs, hz} on the machine's clock, and
// {resync: true} after the context was suspended. This side answers each change with the
// sample it plays at, the next sample to be rendered and the loudest sample rendered since the
// change before, and tells the page each time the speaker falls quiet.
class SpeakerProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { wasm, functions } = options.processorOptions;
    const module = new WebAssembly.Module(wasm);
    // The synthesizer calls nothing outside the module; what the rest of it imports is a stub.
    const imports = {};
    for (const { module: name, name: field, kind } of WebAssembly.Module.imports(module)) {
      if (kind === 'function') {
        (imports[name] ??= {})[field] = () => 0;
      }
    }
    const exports = Object.values(new WebAssembly.Instance(module, imports).exports);
    const table = exports.find((e) => e instanceof WebAssembly.Table);
    const [start, resync, change, render, quiet, position] = functions.map((i) => table.get(i));
    this.synth = {
      memory: exports.find((e) => e instanceof WebAssembly.Memory),
      speaker_start: start,
      speaker_resync: resync,
      speaker_change: change,
      speaker_render: render,
      speaker_quiet: quiet,
      speaker_position: position,
    };
    this.synth.speaker_start();
    this.quiet = true;
    this.peak = 0;
    this.port.onmessage = (e) => {
      if (e.data.resync) {
        this.synth.speaker_resync();
        return;
      }
      const { sentMs, atMs, hz } = e.data;
      const position = this.synth.speaker_position();
      const sample = this.synth.speaker_change(sentMs, atMs, hz);
      this.quiet = false;
      this.port.postMessage({ placed: sample, position, hz, peak: this.peak });
      this.peak = 0;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const at = this.synth.speaker_render();
    // The block stays where it is; a view of it is made again only if the memory grew.
    if (!this.block || this.block.buffer !== this.synth.memory.buffer) {
      this.block = new Float32Array(this.synth.memory.buffer, at, out.length);
    }
    const block = this.block;
    out.set(block);
    if (!this.quiet) {
      for (let i = 0; i < block.length; ++i) {
        this.peak = Math.max(this.peak, Math.abs(block[i]));
      }
      if (this.synth.speaker_quiet()) {
        this.quiet = true;
        this.port.postMessage({ quiet: true });
      }
    }
    return true;
  }
}

registerProcessor('speaker', SpeakerProcessor);
