// The start-up every desktop test shares: a private Xvfb display, the app on it, the
// main page over CDP, and a wait until the page has booted. Everything is stopped when
// the test ends (the app and its display first, then the page's connection).
import { startApp, startXvfb, waitFor } from "./desktop.mjs";

export const MAIN_PAGE = "lumivane://localhost/index.html";
export const BOOTED = "document.readyState === 'complete' && !!window.__lumivaneApp";

// opts: env, args and home for startApp; page (the target's address part, default the
// main page); boot (an expression the page must make true, null to not wait) and
// bootTimeout. Returns { x, display, app, page }.
export async function launchDesktop(t, opts = {}) {
  const { env, args, home, page: pagePart = MAIN_PAGE, boot = BOOTED, bootTimeout } = opts;
  const x = await startXvfb();
  const app = await startApp({ display: x.display, env, args, home });
  t.after(async () => {
    await app.stop();
    x.stop();
  });
  const page = await app.page(pagePart);
  t.after(() => page.close());
  if (boot)
    await waitFor(() => page.evaluate(boot), {
      what: "boot",
      ...(bootTimeout ? { timeout: bootTimeout } : {}),
    });
  return { x, display: x.display, app, page };
}
