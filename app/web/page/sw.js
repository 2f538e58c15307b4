// Keeps the app's files for fast second starts. The content-hashed files never change under
// their name and come from the cache; the page and files.js always ask the server first, so a
// new deploy (new names in files.js) reaches the player at the next start. When the back-end
// cannot be reached, the kept page starts; without any kept page a French message says why.
const VERSION = "@VERSION@";
const CACHE = "quizoria-" + VERSION;
const HASHED = [@FILES@];
const SHELL = ["./", "files.js", "manifest.webmanifest", "icon-192.png"];

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE)
    .then((c) => c.addAll(SHELL.concat(HASHED)))
    .then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k.startsWith("quizoria-") && k !== CACHE)
                                    .map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

const OFFLINE = "<!doctype html><html lang=\"fr\"><meta charset=\"utf-8\">" +
  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">" +
  "<title>Quizoria</title><body style=\"margin:0;display:flex;align-items:center;" +
  "justify-content:center;height:100vh;background:#ef6409;color:#fff;" +
  "font:bold 18px sans-serif;text-align:center;padding:24px;box-sizing:border-box\">" +
  "<p>Le serveur de Quizoria est injoignable. Vérifiez votre connexion à Internet puis " +
  "réessayez.</p></body></html>";

self.addEventListener("fetch", (event) => {
  const url = new URL(event.request.url);
  if (event.request.method !== "GET" || url.origin !== location.origin) return;
  const name = url.pathname.split("/").pop();
  if (HASHED.includes(name)) {
    event.respondWith(caches.match(event.request).then((hit) => hit || fetch(event.request)));
    return;
  }
  const shell = url.pathname === "/" || SHELL.includes(name) || name === "index.html";
  if (!shell) return;  // the API and everything else: always the network
  event.respondWith(fetch(event.request)
    .then((response) => {
      if (response.ok) {
        const copy = response.clone();
        caches.open(CACHE).then((c) => c.put(event.request, copy));
      }
      return response;
    })
    .catch(() => caches.match(event.request).then((hit) => hit ||
      (url.pathname === "/" || name === "index.html"
         ? new Response(OFFLINE, {headers: {"Content-Type": "text/html; charset=utf-8"}})
         : Response.error()))));
});
