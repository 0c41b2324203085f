// The desktop app's engine (Qt WebEngine 6.4) lets XMLHttpRequest read the app's own
// "lumivane:" pages and files but refuses fetch() for them ("Failed to fetch"). Libraries
// that load their files with fetch (the camera's segmentation model) get a fetch that
// sends GET requests for the page's own scheme and host through XMLHttpRequest; every
// other request goes to the engine's fetch unchanged.

const OWN_SCHEME = "lumivane:";

function requestOf(input, init, base) {
  const address = typeof input === "string" || input instanceof URL ? String(input) : input?.url;
  const method = String(init?.method ?? input?.method ?? "GET").toUpperCase();
  return { url: new URL(address, base), method };
}

// Installs the fetch on win (a window) when its page is one of the app's own; answers
// whether it did. Installing twice changes nothing.
export function installOwnSchemeFetch(win) {
  if (win.location?.protocol !== OWN_SCHEME) return false;
  if (win.fetch?.ownScheme) return true;
  const engineFetch = win.fetch.bind(win);
  const ownFetch = (input, init) => {
    let request;
    try {
      request = requestOf(input, init, win.location.href);
    } catch {
      return engineFetch(input, init);
    }
    const own = request.url.protocol === OWN_SCHEME && request.url.host === win.location.host;
    if (!own || request.method !== "GET") return engineFetch(input, init);
    return new Promise((resolve, reject) => {
      const xhr = new win.XMLHttpRequest();
      xhr.open("GET", request.url.href);
      xhr.responseType = "arraybuffer";
      xhr.onload = () => {
        const status = xhr.status >= 200 && xhr.status <= 599 ? xhr.status : 200;
        const type = xhr.getResponseHeader("Content-Type") || "application/octet-stream";
        resolve(
          new win.Response(status === 204 ? null : xhr.response, {
            status,
            statusText: xhr.statusText ?? "",
            headers: { "Content-Type": type },
          }),
        );
      };
      xhr.onerror = () => reject(new TypeError(`Failed to fetch ${request.url.href}`));
      xhr.send();
    });
  };
  ownFetch.ownScheme = true;
  win.fetch = ownFetch;
  return true;
}
