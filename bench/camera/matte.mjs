// Camera matte refinement in headless Chromium: every pass over a 960 × 540 mask, timed
// inside the page, beside the canvas read-back and write-back the camera pays for every
// frame anyway (the anchor). Prints figures; never fails on speed. Needs tests/e2e's
// npm modules (scripts/install-deps.sh installs them) and `chromium`.
//
//   node bench/camera/matte.mjs [rounds=120]
import { serveFrontend, startChromium } from "../../tests/e2e/lib/browser.mjs";
import { createMatteWork, refineMattePixels } from "../../frontend/src/camera/camera-matte.js";

const rounds = Math.max(10, Number(process.argv[2]) || 120);

const server = await serveFrontend();
const browser = await startChromium();
try {
  await browser.goto(`${server.url}/index.html`);
  const result = await browser.page.evaluate(`(async () => {
    const { createMatteWork, refineMattePixels } = await import("/src/camera/camera-matte.js");
    const W = 960, H = 540;
    // A model mask as the camera sees a presenter: head and shoulders with a soft edge,
    // a gap between arm and body reaching the bottom, specks of noise and a second,
    // smaller figure at the side.
    const mask = document.createElement("canvas");
    mask.width = W; mask.height = H;
    const m = mask.getContext("2d");
    m.filter = "blur(6px)";
    m.fillStyle = "rgba(255, 0, 0, 1)";
    m.beginPath(); m.ellipse(480, 200, 95, 120, 0, 0, Math.PI * 2); m.fill();
    m.beginPath(); m.ellipse(480, 560, 300, 260, 0, 0, Math.PI * 2); m.fill();
    m.beginPath(); m.ellipse(120, 420, 50, 140, 0, 0, Math.PI * 2); m.fill();
    m.filter = "none";
    m.clearRect(600, 380, 30, 160);
    for (let i = 0; i < 400; i++) m.fillRect((i * 97) % W, (i * 53) % H, 3, 3);
    for (let i = 0; i < 40; i++) m.clearRect(380 + (i * 37) % 200, 330 + (i * 29) % 150, 4, 4);
    const work = document.createElement("canvas");
    work.width = W; work.height = H;
    const ctx = work.getContext("2d", { willReadFrequently: true });
    ctx.drawImage(mask, 0, 0);
    const modelBytes = ctx.getImageData(0, 0, W, H).data;
    let binary = "";
    for (let i = 0; i < modelBytes.length; i += 0x8000)
      binary += String.fromCharCode(...modelBytes.subarray(i, i + 0x8000));
    const matte = createMatteWork();
    const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
    const p90 = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length * 0.9)];
    const refine = [], readback = [], whole = [];
    for (let i = 0; i < ${rounds}; i++) {
      const t0 = performance.now();
      ctx.clearRect(0, 0, W, H);
      ctx.drawImage(mask, 0, 0, W, H);
      const data = ctx.getImageData(0, 0, W, H);
      const t1 = performance.now();
      refineMattePixels(data.data, W, H, matte);
      const t2 = performance.now();
      ctx.putImageData(data, 0, 0);
      const t3 = performance.now();
      refine.push(t2 - t1);
      readback.push(t1 - t0 + (t3 - t2));
      whole.push(t3 - t0);
    }
    // For the processor-time rounds below: one refinement of a fresh copy of the mask,
    // and the copy alone.
    const fresh = new Uint8ClampedArray(modelBytes);
    const scratch = new Uint8ClampedArray(modelBytes.length);
    window.__matteRound = () => {
      scratch.set(fresh);
      refineMattePixels(scratch, W, H, matte);
    };
    window.__copyRound = () => scratch.set(fresh);
    // How much of the frame the refined matte keeps, as a sanity figure.
    const out = ctx.getImageData(0, 0, W, H).data;
    let opaque = 0;
    for (let p = 3; p < out.length; p += 4) if (out[p] === 255) opaque++;
    return { refine: [median(refine), p90(refine)], readback: [median(readback), p90(readback)],
      whole: [median(whole), p90(whole)], opaqueShare: opaque / (W * H), mask: btoa(binary) };
  })()`);
  // Processor time of the page's main thread per refinement (the renderer's own
  // ThreadTime figure, so time spent waiting for a core on a loaded machine is left
  // out), less the same for copying the mask alone.
  await browser.page.send("Performance.enable", { timeDomain: "threadTicks" });
  const threadTime = async () =>
    (await browser.page.send("Performance.getMetrics")).metrics.find((m) => m.name === "ThreadTime")
      .value * 1000;
  const threadRounds = async (expression) => {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      const before = await threadTime();
      await browser.page.evaluate(expression);
      times.push((await threadTime()) - before);
    }
    return times.sort((a, b) => a - b);
  };
  const copyCpu = await threadRounds("window.__copyRound()");
  const pageCpu = await threadRounds("window.__matteRound()");
  const pageMedian = pageCpu[rounds >> 1] - copyCpu[rounds >> 1];
  const pageP90 = pageCpu[Math.floor(rounds * 0.9)] - copyCpu[rounds >> 1];
  // The same mask refined in this process: processor time per frame, the steadier figure
  // on a loaded machine (wall time above includes waiting for a core).
  const model = Buffer.from(result.mask, "base64");
  const work = createMatteWork();
  const pixels = new Uint8ClampedArray(model.length);
  const cpu = [];
  for (let i = 0; i < rounds; i++) {
    pixels.set(model);
    const before = process.cpuUsage();
    refineMattePixels(pixels, 960, 540, work);
    const used = process.cpuUsage(before);
    cpu.push((used.user + used.system) / 1000);
  }
  cpu.sort((a, b) => a - b);
  const f = (v) => v.toFixed(2).padStart(7);
  console.log(`camera matte, 960 x 540, ${rounds} rounds (median / p90 ms)`);
  console.log(
    `  draw + read back + write back : ${f(result.readback[0])} / ${f(result.readback[1])}  (anchor)`,
  );
  console.log(
    `  refinement (all passes)       : ${f(result.refine[0])} / ${f(result.refine[1])}  (goal: median at most 8 ms)`,
  );
  console.log(
    `  refined mask, whole step      : ${f(result.whole[0])} / ${f(result.whole[1])}  (frame budget at 30 fps: 33 ms)`,
  );
  console.log(
    `  refinement, processor time in the page : ${f(pageMedian)} / ${f(pageP90)}  (goal: median at most 8 ms)`,
  );
  console.log(`  opaque share of the matte     : ${(result.opaqueShare * 100).toFixed(1)} %`);
  console.log(
    `  refinement, processor time in node (same mask): ${f(cpu[rounds >> 1])} / ${f(cpu[Math.floor(rounds * 0.9)])}`,
  );
} finally {
  await browser.stop();
  server.close();
}
