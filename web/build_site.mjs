// Puts the site together: one index.html that holds everything it needs to run (the program's
// module, the speaker's synthesizer in it, gzip-compressed in base64; the program's loader,
// the page's script and style, the worklet's source, the icon), and beside it, for served
// copies, the manifest, the service worker and the icon. Every file is also written pre-compressed (.gz,
// .br) for servers that send those.
//   node web/build_site.mjs MODULES_DIR SITE_DIR
import { createHash } from 'node:crypto';
import { mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { argv, exit } from 'node:process';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { createRequire } from 'node:module';

const [modules, site] = argv.slice(2);
if (!modules || !site) {
  console.error('usage: node web/build_site.mjs MODULES_DIR SITE_DIR');
  exit(2);
}
const web = fileURLToPath(new URL('.', import.meta.url));
const text = (path) => readFile(path, 'utf8');

// Compressed by the slower, closer search for repeats (Zopfli), which the browser's gzip
// decoder reads like any other: 6 % less than zlib's best, in the page's module and in the
// copies the server sends. A build package, like the minifier below.
const require = createRequire(join(web, 'package.json'));
const { gzipAsync } = require('@gfx/zopfli');
const gzip = (bytes) => gzipAsync(bytes, { numiterations: 15 });
const packed = async (path) => Buffer.from(await gzip(await readFile(path))).toString('base64');

// The page's own scripts and style as the page carries them: without the lines that only say
// something to their reader (comments) and without indentation, 4 KB of the compressed page.
// Only whole lines go and only leading blanks, so that no code changes;
// indentation is text inside a template literal or a string continued on the next line, so a
// script with either is refused rather than changed.
// The style also loses, outside its strings, the blanks around braces, semicolons, commas and
// ">", those after colons, and the semicolon before a closing brace; a blank before a colon
// stays (in a selector it means a descendant).
function shipped(path, source) {
  if (path.endsWith('.css')) {
    return source.replace(/\/\*[\s\S]*?\*\//g, '')
      .split(/("(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*')/)
      .map((part, i) => (i % 2 ? part : part.replace(/\s*([{};,>])\s*/g, '$1')
        .replace(/:\s+/g, ':').replace(/;}/g, '}')))
      .join('').trim();
  }
  const lines = source.split('\n');
  lines.forEach((line, i) => {
    if ((line.match(/`/g) ?? []).length % 2 !== 0 || line.endsWith('\\')) {
      console.error(`build_site: ${path}:${i + 1}: a string that goes on to the next line`);
      exit(1);
    }
  });
  return lines.map((l) => l.trim()).filter((l) => l !== '' && !l.startsWith('//')).join('\n');
}
const source = async (name) => shipped(name, await text(join(web, name)));

const icon = await text(join(web, '..', 'dist', 'calculadora.svg'));
const worklet = await source('speaker-worklet.js');
const assets = {
  program: await packed(join(modules, 'calculadora.wasm')),
  worklet,
};

// The script minified (names shortened, dead code gone): 4 KB less of the compressed page.
// The minifier is one of the page's build packages (web/package.json, installed by web.sh).
const { minify } = require('terser');
const script = (await minify([
  `const CALC_ASSETS = ${JSON.stringify(assets)};`,
  await text(join(modules, 'calculadora.js')),
  await source('page.js'),
].join('\n'), { compress: { passes: 2 }, format: { comments: false } })).code;
if (/<\/script|<!--/i.test(script)) {
  console.error('build_site: the script holds text that would end the page\'s <script> early');
  exit(1);
}

// The template's placeholders are replaced through functions, so that no "$" in the script
// is read as a replacement pattern.
const style = await source('page.css');
const index = (await text(join(web, 'index.html')))
  .replace('@ICON@', () => `data:image/svg+xml,${encodeURIComponent(icon)}`)
  .replace('@STYLE@', () => style.trim())
  .replace('@SCRIPT@', () => script);

const version = createHash('sha256').update(index).digest('hex').slice(0, 16);
const files = {
  'index.html': index,
  'manifest.webmanifest': await text(join(web, 'manifest.webmanifest')),
  'sw.js': (await text(join(web, 'sw.js'))).replace('@VERSION@', version),
  'calculadora.svg': icon,
};

await rm(site, { recursive: true, force: true });
await mkdir(site, { recursive: true });
for (const [name, content] of Object.entries(files)) {
  const bytes = Buffer.from(content);
  await writeFile(join(site, name), bytes);
  await writeFile(join(site, `${name}.gz`), await gzip(bytes));
  await writeFile(join(site, `${name}.br`), brotliCompressSync(bytes, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
  }));
}
console.log(`site: ${(await readdir(site)).length} files in ${site}, version ${version}`);
