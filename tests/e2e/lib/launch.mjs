// The start-up every desktop test shares: a private Xvfb display, the app on it, the
// main page over CDP, and a wait until the page has booted. Everything is stopped when
// the test ends (the app and its display first, then the page's connection).
import { startApp, startXvfb, waitFor } from "./desktop.mjs";
import { startOpenbox } from "./window-manager.mjs";

export const MAIN_PAGE = "lumivane://localhost/index.html";
export const BOOTED = "document.readyState === 'complete' && !!window.__lumivaneApp";

// opts: env, args and home for startApp; page (the target's address part, default the
// main page); boot (an expression the page must make true, null to not wait) and
// bootTimeout; windowManager: "openbox" to run the app under openbox (by default the
// display has no window manager). Returns { x, display, app, page, wm }.
export async function launchDesktop(t, opts = {}) {
  const { env, args, home, page: pagePart = MAIN_PAGE, boot = BOOTED, bootTimeout } = opts;
  const { windowManager = null } = opts;
  if (windowManager && windowManager !== "openbox") {
    throw new Error(`unknown window manager ${windowManager}`);
  }
  const desktop = async () => {
    const display = await startXvfb();
    try {
      return [display, windowManager ? await startOpenbox(display.display) : null];
    } catch (error) {
      display.stop();
      throw error;
    }
  };
  let [x, wm] = await desktop();
  let app = await startApp({ display: x.display, env, args, home });
  t.after(async () => {
    await app.stop();
    await wm?.stop();
    x.stop();
  });
  let page;
  try {
    page = await app.page(pagePart);
  } catch (error) {
    // A display server that went away under the app (seen when other test runs share the
    // machine) is no fault of the app's: start over once on a fresh display.
    const ended = x.ended();
    if (!ended) throw error;
    t.diagnostic(`display ${x.display} ended before the app connected (${ended}); retrying`);
    await app.stop();
    await wm?.stop();
    [x, wm] = await desktop();
    app = await startApp({ display: x.display, env, args, home });
    page = await app.page(pagePart);
  }
  t.after(() => page.close());
  if (boot)
    await waitFor(() => page.evaluate(boot), {
      what: "boot",
      ...(bootTimeout ? { timeout: bootTimeout } : {}),
    });
  return { x, display: x.display, app, page, wm };
}
