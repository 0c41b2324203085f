// The tolerant wrappers around the desktop bridge; every backend command goes through
// invokeCommand. Without a bridge the page runs as a browser preview: commands are
// unavailable, subscriptions are no-ops and file addresses are empty.

function shellGlobal() {
  return typeof window !== "undefined" ? window.__LUMIVANE__ : undefined;
}

// The shell's invoke function, looked up newest location first; null when there is no
// bridge.
function shellInvoke() {
  const shell = shellGlobal();
  if (!shell) return null;
  const candidates = [shell.core?.invoke, shell.bridge?.invoke, shell.invoke];
  for (const candidate of candidates) {
    if (typeof candidate === "function") return candidate;
  }
  return null;
}

export function hasBridge() {
  return shellInvoke() !== null;
}

// Calls a backend command. Rejects with the backend's error sentence, or with
// "no bridge" in browser mode (callers show their browser-mode text instead).
export async function invokeCommand(name, args = {}) {
  const invoke = shellInvoke();
  if (!invoke) throw "no bridge";
  return invoke(name, args);
}

// Subscribes to a backend event; a missing listener API or a failed subscription is
// silently ignored. Returns an unsubscribe function (possibly a no-op).
export async function listenEvent(name, handler) {
  try {
    const shell = shellGlobal();
    const listen = shell?.event?.listen ?? shell?.listen;
    if (typeof listen !== "function") return () => {};
    const unlisten = await listen(name, handler);
    return typeof unlisten === "function" ? unlisten : () => {};
  } catch {
    return () => {};
  }
}

// Emits an event from this page to every window (or to one label).
export async function emitEvent(name, payload = null, target = null) {
  try {
    const shell = shellGlobal();
    const emit = shell?.event?.emit ?? shell?.emit;
    if (typeof emit === "function") await emit(name, payload, target);
  } catch {
    // lost events are ignored
  }
}

// Turns an absolute file path into an address the page can load.
export function fileSrc(path) {
  if (!path) return "";
  try {
    const shell = shellGlobal();
    const convert = shell?.core?.convertFileSrc ?? shell?.convertFileSrc;
    if (typeof convert !== "function") return "";
    return convert(path) || "";
  } catch {
    return "";
  }
}

export function windowLabel() {
  return shellGlobal()?.label ?? "main";
}
