// The page offline: a copy of the site's files, kept by this worker once the page was seen.
// The network comes first, so that a new page is shown as soon as it is published; the copy
// answers when there is no network. Each build has a version of its own: a new one replaces
// this worker and its copy.
const VERSION = '@VERSION@';
const CACHE = `calculadora-${VERSION}`;
// The page under any address of its folder (its settings in the query) is one page, kept as
// index.html. It is not fetched again when this worker installs: the page that registered it
// sends its own address, and the copy comes from the browser's cache, where the page's own
// load left it (one transfer on the first visit). The small files are fetched.
const PAGE = 'index.html';
const FILES = ['manifest.webmanifest', 'calculadora.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() =>
    self.skipWaiting()));
});

self.addEventListener('message', (event) => {
  const address = event.data?.keepPage;
  if (typeof address !== 'string' || new URL(address).origin !== self.location.origin) {
    return;
  }
  event.waitUntil((async () => {
    const cache = await caches.open(CACHE);
    if (await cache.match(PAGE)) {
      return;
    }
    const response = await fetch(address, { cache: 'force-cache' });
    if (response.ok && response.type === 'basic') {
      await cache.put(PAGE, response);
    }
  })());
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith('calculadora-') && n !== CACHE)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) {
    return;
  }
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok && response.type === 'basic') {
        await cache.put(request.mode === 'navigate' ? PAGE : request, response.clone());
      }
      return response;
    } catch (error) {
      const copy = request.mode === 'navigate' ? await cache.match(PAGE) :
        await cache.match(request, { ignoreSearch: true });
      if (copy) {
        return copy;
      }
      throw error;
    }
  })());
});
