// The site served from this machine, for ./web.sh, the browser tests and the benchmark: static
// files, sent Brotli- or gzip-compressed from the files written beside them at build time when
// the browser takes that, each with a validator, so that a page seen before costs a 304.
//   node web/serve.mjs SITE_DIR PORT
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { readFile, realpath, stat } from 'node:fs/promises';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { argv } from 'node:process';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.webmanifest': 'application/manifest+json',
  '.svg': 'image/svg+xml',
  '.css': 'text/css',
  '.wasm': 'application/wasm',
};

// The encodings the browser accepts (Accept-Encoding), best first among those written.
function encodingsFor(header = '') {
  const accepted = new Set();
  for (const part of header.split(',')) {
    const [name, ...params] = part.trim().toLowerCase().split(';');
    const q = params.map((p) => p.trim()).find((p) => p.startsWith('q='));
    if (name && (!q || Number(q.slice(2)) > 0)) {
      accepted.add(name);
    }
  }
  return [['br', '.br'], ['gzip', '.gz']].filter(([name]) => accepted.has(name));
}

// Requests as long as any address a browser sends (Chromium's longest is 2 MB), so that every
// address with settings the page takes, and every longer one it refuses with a message, reaches
// it. (Node's own limit is 16 KB.)
const MAX_HEADER_BYTES = 4 << 20;

// A static server for dir on 127.0.0.1, on port (0: one the system picks). Options for the
// tests: base, the path the site is published under ('/' by default); wrongTypes, every file
// but the page sent as text/plain, as many school hosts and file shares send them; sent, an
// array that gets {path, status, bytes} for every answer with a body.
export async function serve(dir, port = 0, { base = '/', wrongTypes = false, sent = null } = {}) {
  const root = normalize(dir);
  // Links are followed only inside the folder: a file is what its real path names, under the
  // folder's own real path.
  const realRoot = await realpath(root);
  const cache = new Map();  // file -> {mtime, etag} of what was read

  async function load(file) {
    if (!(await realpath(file)).startsWith(realRoot + sep)) {
      throw new Error('outside the site');
    }
    const info = await stat(file);
    if (!info.isFile()) {
      throw new Error('not a file');
    }
    const known = cache.get(file);
    if (known && known.mtimeMs === info.mtimeMs) {
      return known;
    }
    const body = await readFile(file);
    const entry = {
      body,
      mtimeMs: info.mtimeMs,
      modified: new Date(Math.floor(info.mtimeMs / 1000) * 1000),
      etag: `"${createHash('sha1').update(body).digest('base64url').slice(0, 20)}"`,
    };
    cache.set(file, entry);
    return entry;
  }

  const server = createServer({ maxHeaderSize: MAX_HEADER_BYTES }, async (request, response) => {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
      response.writeHead(405, { Allow: 'GET, HEAD' }).end();
      return;
    }
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    if (!path.startsWith(base)) {
      response.writeHead(404).end();
      return;
    }
    // The folder itself, without its slash: where its relative paths need it.
    if (`${path}/` === base) {
      response.writeHead(301, { Location: base }).end();
      return;
    }
    const relative = path.slice(base.length);
    const file = normalize(join(root, relative === '' || relative.endsWith('/') ?
      `${relative}index.html` : relative));
    if (!file.startsWith(root + sep) || path.includes('\0')) {
      response.writeHead(403).end();
      return;
    }
    try {
      let encoding = null;
      let entry = null;
      for (const [name, suffix] of encodingsFor(request.headers['accept-encoding'])) {
        try {
          entry = await load(file + suffix);
          encoding = name;
          break;
        } catch {
          // not written for this file
        }
      }
      entry ??= await load(file);
      const headers = {
        'Content-Type': wrongTypes && extname(file) !== '.html' ? 'text/plain' :
          TYPES[extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-cache',
        ETag: encoding ? `${entry.etag.slice(0, -1)}-${encoding}"` : entry.etag,
        'Last-Modified': entry.modified.toUTCString(),
        Vary: 'Accept-Encoding',
      };
      if (encoding) {
        headers['Content-Encoding'] = encoding;
      }
      const match = request.headers['if-none-match'];
      // A date still to come is no date the file can have been seen at.
      const since = Date.parse(request.headers['if-modified-since'] ?? '');
      const fresh = match !== undefined ?
        match.split(',').map((t) => t.trim()).includes(headers.ETag) || match.trim() === '*' :
        since >= entry.modified.getTime() && since <= Date.now();
      if (fresh) {
        response.writeHead(304, headers).end();
        return;
      }
      headers['Content-Length'] = entry.body.length;
      sent?.push({ path, status: 200, bytes: entry.body.length });
      response.writeHead(200, headers);
      response.end(request.method === 'HEAD' ? undefined : entry.body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((done) => server.listen(port, '127.0.0.1', done));
  return {
    url: `http://127.0.0.1:${server.address().port}${base}`,
    close: () => new Promise((done) => {
      server.closeAllConnections?.();
      server.close(done);
    }),
  };
}

if (argv[1] && resolve(argv[1]) === fileURLToPath(import.meta.url)) {
  const [dir, port] = argv.slice(2);
  const server = await serve(resolve(dir), Number(port));
  console.log(`Calculadora Básica at ${server.url} (Ctrl-C to stop)`);
}
