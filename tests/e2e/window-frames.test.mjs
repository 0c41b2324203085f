// A product window as the user sees it, under a window manager (openbox draws a title bar
// and borders around it) and on a bare display: the marker's source rectangle and the
// product capture's frame are both that window's frame, title bar included, and a pointer
// on the title bar picks the window.
import test from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { bounded, waitFor, xdo } from "./lib/desktop.mjs";
import { launchDesktop } from "./lib/launch.mjs";

const LONG = { timeout: 60000, interval: 200 };

// The frame of a client window: its outer rectangle (X border included) grown by
// _NET_FRAME_EXTENTS.
function frameOf(display, id) {
  const env = { ...process.env, DISPLAY: display };
  const info = execFileSync("xwininfo", ["-id", id], { env, encoding: "utf8" });
  const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  const border = num("Border width");
  const out = execFileSync("xprop", ["-id", id, "_NET_FRAME_EXTENTS"], { env, encoding: "utf8" });
  const [left, right, top, bottom] = (out.match(/= (.*)/)?.[1] ?? "0, 0, 0, 0")
    .split(",")
    .map(Number);
  return {
    x: num("Absolute upper-left X") - left,
    y: num("Absolute upper-left Y") - top,
    width: num("Width") + 2 * border + left + right,
    height: num("Height") + 2 * border + top + bottom,
    top,
  };
}

for (const windowManager of ["openbox", null]) {
  test(
    `marker source and product frame ${windowManager ? "under openbox" : "on a bare display"}`,
    { timeout: 300000 },
    async (t) => {
      const { display, page } = await launchDesktop(t, { windowManager, bootTimeout: 120000 });
      const run = (expression) => bounded(page.evaluate(expression));
      const call = async (name, args = {}) =>
        run(`window.__LUMIVANE__.invoke(${JSON.stringify(name)}, ${JSON.stringify(args)})`);
      await run("document.getElementById('splash').classList.add('splash--hidden')");

      // The product: a plain X client with its own title.
      const product = spawn("xmessage", ["-geometry", "520x320+400+240", "Product window"], {
        env: { ...process.env, DISPLAY: display },
        stdio: "ignore",
      });
      t.after(() => product.kill("SIGTERM"));
      const id = await waitFor(
        () => xdo(display, "search", "--onlyvisible", "--class", "Xmessage").split("\n")[0],
        { ...LONG, what: "product window" },
      );
      // Under openbox the frame has its title bar once the manager has taken the window.
      const frame = await waitFor(
        () => {
          const f = frameOf(display, id);
          return (!windowManager || f.top > 5) && f;
        },
        { ...LONG, what: "product frame" },
      );
      const { top, ...rect } = frame;

      // The product capture follows the same rectangle.
      const captured = await call("product_window_frame", { windowId: Number(id) });
      assert.deepEqual(
        { x: captured.x, y: captured.y, width: captured.width, height: captured.height },
        rect,
      );

      // The marker's source, with the pointer mid-window and on the title bar (or, on a
      // bare display, the window's top rows).
      for (const [what, dx, dy] of [
        ["mid-window", 200, Math.round(rect.height / 2)],
        ["title bar", 200, Math.max(2, Math.floor(top / 2))],
      ]) {
        xdo(display, "mousemove", String(rect.x + dx), String(rect.y + dy));
        const point = await call("cursor_marker_position");
        assert.deepEqual(
          {
            x: point.sourceX,
            y: point.sourceY,
            width: point.sourceWidth,
            height: point.sourceHeight,
          },
          rect,
          what,
        );
      }
    },
  );
}
