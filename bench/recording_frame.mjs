// The recording compositor's frame at 1080p in the real app: a deck page as the source,
// 8 live marker bubbles and the branding footer, painted frame after frame.
//
//   node bench/recording_frame.mjs [frames=300]
//
// Two figures per composition: the paint itself (the page's paintFrame, as the frame
// loop calls it) and the paint followed by a one-pixel read, which makes the engine
// rasterise the frame at once (what the recorder's capture does a moment later). The
// anchor, side by side: the same source page drawn alone (black fill and one drawImage).
// Needs the built app (build/lumivane) and tests/e2e's npm modules.
import { startXvfb, startApp, waitFor } from "../tests/e2e/lib/desktop.mjs";
import { makePdf } from "../tests/e2e/lib/pdf.mjs";

const frames = Number(process.argv[2] ?? 300);

const x = await startXvfb();
const app = await startApp({ display: x.display });
try {
  const page = await app.page("index.html");
  await waitFor(
    () => page.evaluate("!!window.__lumivaneApp && !!window.__lumivaneApp.state.remoteServerUrl"),
    {
      timeout: 90000,
    },
  );
  const pdf = makePdf([
    [0.1, 0.3, 0.6],
    [0.8, 0.5, 0.1],
  ]);
  await page.evaluate(`(() => {
    const file = new File([${JSON.stringify(pdf)}], "bench deck.pdf", { type: "application/pdf" });
    const input = document.getElementById("deck-file");
    const dt = new DataTransfer();
    dt.items.add(file);
    input.files = dt.files;
    input.dispatchEvent(new Event("change"));
  })()`);
  await waitFor(() => page.evaluate("window.__lumivaneApp.state.deckRemoteUploaded"), {
    timeout: 90000,
  });
  const result = await page.evaluate(`(async () => {
    const a = window.__lumivaneApp;
    const s = a.state;
    const r = window.__lumivaneRecording;
    const canvas = document.getElementById("recording-canvas");
    r.setRecordingCanvasSize("1080p");
    // Wait for the slide image: the stage frame draws it once loaded.
    for (let i = 0; i < 100; i++) {
      r.paintFrame();
      const px = canvas.getContext("2d").getImageData(960, 300, 1, 1).data;
      if (px[0] + px[1] + px[2] > 0) break;
      await new Promise((res) => setTimeout(res, 100));
    }
    const slide = r.deckImage();
    Object.defineProperty(slide, "videoWidth", { value: slide.naturalWidth });
    Object.defineProperty(slide, "videoHeight", { value: slide.naturalHeight });
    a.actions.productVideo = () => slide;
    s.recordingMode = "tour";
    s.tourBranding = { ...s.tourBranding, companyEnabled: true, company: "Acme Analytics",
      urlEnabled: true, url: "acme.example", emailEnabled: true, email: "hello@acme.example" };
    const ctx = canvas.getContext("2d");
    const frame = () => new Promise((res) => requestAnimationFrame(res));
    const median = (v) => { const w = [...v].sort((p, q) => p - q); return w[Math.floor(w.length / 2)]; };
    const p95 = (v) => { const w = [...v].sort((p, q) => p - q); return w[Math.floor(w.length * 0.95)]; };
    async function measure(paint) {
      const only = [], flushed = [];
      for (let i = 0; i < ${frames}; i++) {
        await frame();
        const t0 = performance.now();
        paint();
        const t1 = performance.now();
        ctx.getImageData(0, 0, 1, 1);
        const t2 = performance.now();
        only.push(t1 - t0);
        flushed.push(t2 - t0);
      }
      return { paint: median(only), paint95: p95(only), flushed: median(flushed), flushed95: p95(flushed) };
    }
    const markers = () => {
      s.recording = true;
      s.recordingMarkers = [];
      for (let i = 0; i < 8; i++) {
        a.actions.addRecordingMarker({ cursorX: 200 + i * 200, cursorY: 200 + (i % 3) * 250,
          sourceX: 0, sourceY: 0, sourceWidth: 1920, sourceHeight: 1080, radius: 72 });
      }
      s.recording = false;
    };
    const anchor = await measure(() => {
      ctx.fillStyle = "#000000";
      ctx.fillRect(0, 0, 1920, 1080);
      ctx.drawImage(slide, 0, 0, 1920, 1080);
    });
    let count = 0;
    const full = await measure(() => {
      if (count++ % 30 === 0) markers(); // keep all 8 alive (each lives 1.8 s)
      r.paintFrame();
    });
    s.recordingMode = "stage";
    const stage = await measure(() => r.paintFrame());
    return { anchor, full, stage, live: s.recordingMarkers.length };
  })()`);
  const row = (label, m) =>
    `  ${label.padEnd(44)} paint ${m.paint.toFixed(2).padStart(6)} ms (p95 ${m.paint95.toFixed(2)})` +
    `   paint + raster ${m.flushed.toFixed(2).padStart(6)} ms (p95 ${m.flushed95.toFixed(2)})`;
  console.log(`Recording frame at 1920x1080, median of ${frames} frames`);
  console.log(row("deck page alone (anchor)", result.anchor));
  console.log(row("tour: deck page + 8 markers + branding footer", result.full));
  console.log(row("stage: deck page + slide footer", result.stage));
  page.close();
} finally {
  await app.stop();
  x.stop();
}
