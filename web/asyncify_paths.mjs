// The functions of the program's module that can be on the stack when it waits for the page
// (JsWaitForInput, which Asyncify suspends): the only ones Asyncify has to instrument. Asyncify
// by itself takes every indirect call for one that may wait, and so instruments operator new
// (which calls the new handler), every function that allocates and the C++ library with it.
// Here an indirect call is followed to the functions of the module's table that have its type,
// which is what can be called there; the new handler, which the program never sets, is left
// out. So are the indirect calls of two functions that call only what runs to its end:
// pc::Service (the host's clock and the timer tick's interrupt routine) and SpeakerChangedAt
// (the host's speaker). Without them, every service of the machine would count as waiting,
// and the host's wait, which has the speaker's type, would make every tone count as one.
//   node web/asyncify_paths.mjs WASM_DIS MODULE.wasm LIST.txt
// MODULE.wasm is a build of the module with its functions' names (--profiling-funcs); LIST.txt
// gets one name a line, for -sASYNCIFY_ONLY=@LIST.txt.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { argv, exit } from 'node:process';

const [wasmDis, module, list] = argv.slice(2);
if (!wasmDis || !module || !list) {
  console.error('usage: node web/asyncify_paths.mjs WASM_DIS MODULE.wasm LIST.txt');
  exit(2);
}
const WAITS = /^(JsWaitForInput|__asyncjs__.*)$/;
const NEVER_WAITS = new Set(['operator new(unsigned long)']);
const CALLS_RUN_TO_END = new Set(['pc::Service()',
  '(anonymous namespace)::SpeakerChangedAt(long long, int)']);

const text = execFileSync(wasmDis, [module], { maxBuffer: 1 << 28, encoding: 'utf8' });
// The text format escapes names' blanks, commas and parentheses as \xx.
const name = (escaped) => escaped.replace(/\\([0-9a-f]{2})/g,
  (_, hex) => String.fromCharCode(parseInt(hex, 16)));
// A function's type as wasm-dis names the types of call_indirect: i32_i64_=>_none.
function typeOf(header) {
  const params = [...header.matchAll(/\(param (?:\$\S+ )?([^)]*)\)/g)]
    .flatMap((m) => m[1].split(' ')).filter(Boolean);
  const result = /\(result ([^)]*)\)/.exec(header);
  return `${params.length ? params.join('_') : 'none'}_=>_${result ? result[1].replace(/ /g, '_') : 'none'}`;
}

const functions = new Map();  // name -> {type, calls, indirect}
const waits = new Set();
const table = [];
let current = null;
for (const line of text.split('\n')) {
  let m;
  if ((m = /^ \(import "[^"]*" "[^"]*" \(func \$([^\s()]+)/.exec(line))) {
    if (WAITS.test(name(m[1]))) {
      waits.add(m[1]);
    }
    current = null;
  } else if ((m = /^ \(func \$([^\s()]+)(.*)$/.exec(line))) {
    current = { type: typeOf(m[2]), calls: new Set(), indirect: new Set() };
    functions.set(m[1], current);
  } else if ((m = /^ \(elem [^$]*(\$.*)\)$/.exec(line))) {
    table.push(...m[1].split(' ').map((n) => n.slice(1)));
  } else if (current) {
    for (const call of line.matchAll(/\(call \$([^\s()]+)/g)) {
      current.calls.add(call[1]);
    }
    for (const call of line.matchAll(/\(call_indirect (?:\$\S+ )?\(type \$(\S+)\)/g)) {
      current.indirect.add(call[1]);
    }
  }
}
if (waits.size === 0 || functions.size === 0) {
  console.error(`asyncify_paths: no wait or no functions found in ${module}`);
  exit(1);
}
// A function renamed or inlined would leave its indirect calls counted as waiting after all;
// better told than found as a larger page.
const named = new Set([...functions.keys()].map(name));
for (const f of CALLS_RUN_TO_END) {
  if (!named.has(f)) {
    console.error(`asyncify_paths: no function ${f} in ${module}`);
    exit(1);
  }
}

// Callers of what waits, until nothing more is added.
const waiting = new Set(waits);
for (let added = true; added;) {
  added = false;
  const waitingTypes = new Set(table.filter((f) => waiting.has(f)).map((f) => functions.get(f)?.type));
  for (const [f, info] of functions) {
    if (waiting.has(f) || NEVER_WAITS.has(name(f))) {
      continue;
    }
    if ([...info.calls].some((c) => waiting.has(c)) || (!CALLS_RUN_TO_END.has(name(f)) &&
        [...info.indirect].some((t) => waitingTypes.has(t)))) {
      waiting.add(f);
      added = true;
    }
  }
}
// emcc reads a '.' in the list as a blank; a '*' matches it (names such as "f() (.92)", a
// copy the compiler made).
const names = [...waiting].filter((f) => functions.has(f)).map((f) => name(f).replace(/\./g, '*'))
  .sort();
writeFileSync(list, `${names.join('\n')}\n`);
console.log(`asyncify_paths: ${names.length} of ${functions.size} functions can wait`);
