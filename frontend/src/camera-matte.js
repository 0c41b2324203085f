// Refinement of the person matte that the segmentation model gives for each camera
// frame. It reads the model's mask as RGBA pixel data (width × height × 4 bytes), works
// on a plane of alpha values (one byte per pixel, row by row) and writes the refined
// matte back as white pixels with that alpha. Nothing here touches the page, so node
// can run it.
//
// The passes run in this order on every frame:
//   1. confidence and smoothstep alpha (matteAlphaFromModel)
//   2. keepPrimaryMatteComponent: only the person near the centre (and other large
//      regions) stays
//   3. fillInteriorMatteHoles: enclosed transparent holes become opaque
//   4. trimOuterMatteFringe: the halo next to the background is cut back
//   5. featherMatteEdge: the remaining soft edge is averaged
// The region passes join runs of rows with a loop-based union–find (no recursion), and
// all buffers live in a work object that is kept across frames and only reallocated
// when the size changes.

// Alpha ramp: fully transparent at or below LOW, opaque at or above HIGH.
export const MATTE_LOW = 132;
export const MATTE_HIGH = 216;
// Pixels at or above this alpha form the regions that can be the person.
export const PERSON_ALPHA = 96;
// Pixels at or below this alpha form the regions that can be holes.
export const HOLE_ALPHA = 72;
// Holes up to this share of the frame are filled.
export const HOLE_SHARE = 0.08;
// Other regions survive when at least this big (pixels, and share of the primary).
export const MIN_REGION_PIXELS = 120;
export const MIN_REGION_SHARE = 0.08;

// Pixel data can be read and written a whole RGBA pixel at a time on this byte order.
const isLittleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// alpha by confidence 0..255, the smoothstep between LOW and HIGH.
const ALPHA_BY_CONFIDENCE = (() => {
  const table = new Uint8Array(256);
  for (let c = 0; c < 256; c++) {
    if (c >= MATTE_HIGH) table[c] = 255;
    else if (c <= MATTE_LOW) table[c] = 0;
    else {
      const t = (c - MATTE_LOW) / (MATTE_HIGH - MATTE_LOW);
      table[c] = Math.round(255 * t * t * (3 - 2 * t));
    }
  }
  return table;
})();

export function matteAlphaForConfidence(confidence) {
  return ALPHA_BY_CONFIDENCE[confidence];
}

// The buffers of the passes, reused from frame to frame.
export function createMatteWork() {
  return { width: 0, height: 0 };
}

function prepare(work, width, height) {
  if (work.width === width && work.height === height && work.alpha) return work;
  const n = width * height;
  // A row has at most ceil(width / 2) runs; region figures are kept at their root run.
  const maxRuns = Math.ceil(width / 2) * height + 1;
  work.width = width;
  work.height = height;
  work.alpha = new Uint8Array(n);
  work.confidence = new Uint8Array(n);
  work.snapshot = new Uint8Array(n);
  work.near = new Uint8Array(n);
  work.runX0 = new Int32Array(maxRuns);
  work.runX1 = new Int32Array(maxRuns);
  work.runY = new Int32Array(maxRuns);
  work.runRoot = new Int32Array(maxRuns);
  work.regionCount = new Int32Array(maxRuns);
  work.regionSumX = new Float64Array(maxRuns);
  work.regionBorder = new Uint8Array(maxRuns);
  return work;
}

// Step 1: the model's value per pixel (red when the alpha channel is saturated and the
// red channel is not, else alpha) goes to work.confidence, its smoothstep to work.alpha.
export function matteAlphaFromModel(pixels, width, height, work) {
  prepare(work, width, height);
  const { confidence, alpha } = work;
  const n = width * height;
  if (pixels.byteOffset % 4 === 0 && isLittleEndian) {
    const words = new Uint32Array(pixels.buffer, pixels.byteOffset, n);
    for (let i = 0; i < n; i++) {
      const word = words[i];
      const r = word & 0xff;
      const a = word >>> 24;
      const c = a > 248 && r < 248 ? r : a;
      confidence[i] = c;
      alpha[i] = ALPHA_BY_CONFIDENCE[c];
    }
    return alpha;
  }
  for (let i = 0, p = 0; i < n; i++, p += 4) {
    const r = pixels[p];
    const a = pixels[p + 3];
    const c = a > 248 && r < 248 ? r : a;
    confidence[i] = c;
    alpha[i] = ALPHA_BY_CONFIDENCE[c];
  }
  return alpha;
}

// Writes the alpha plane into pixels as white with that alpha.
export function writeMattePixels(alpha, pixels, width, height) {
  const n = width * height;
  if (pixels.byteOffset % 4 === 0 && isLittleEndian) {
    const words = new Uint32Array(pixels.buffer, pixels.byteOffset, n);
    for (let i = 0; i < n; i++) words[i] = (alpha[i] << 24) | 0xffffff;
    return pixels;
  }
  for (let i = 0, p = 0; i < n; i++, p += 4) {
    pixels[p] = 255;
    pixels[p + 1] = 255;
    pixels[p + 2] = 255;
    pixels[p + 3] = alpha[i];
  }
  return pixels;
}

// Which alpha values belong to the person regions, and to the hole regions.
const PERSON_TABLE = Uint8Array.from({ length: 256 }, (_, a) => (a >= PERSON_ALPHA ? 1 : 0));
const HOLE_TABLE = Uint8Array.from({ length: 256 }, (_, a) => (a <= HOLE_ALPHA ? 1 : 0));

function rootRun(parent, r) {
  while (parent[r] !== r) {
    const up = parent[parent[r]];
    parent[r] = up;
    r = up;
  }
  return r;
}

// Finds the 4-connected regions of the pixels whose alpha is in the table: every row is
// cut into runs (maximal stretches of such pixels) and runs that overlap a run of the
// row above are joined (union–find without recursion). A region's root is its first run
// in scan order, so regions come in the order their first pixel is met. Answers the
// number of runs; for run r, work.runRoot[r] is its region's root, and for a root,
// work.regionCount, regionSumX and regionBorder hold the region's size, sum of x and
// whether it touches the frame's border.
function findRegions(alpha, width, height, work, table) {
  const { runX0, runX1, runY, runRoot: parent, regionCount, regionSumX, regionBorder } = work;
  let runs = 0;
  let previousFirst = 0;
  let previousEnd = 0;
  for (let y = 0, row = 0; y < height; y++, row += width) {
    const first = runs;
    let p = previousFirst;
    let x = 0;
    while (x < width) {
      while (x < width && table[alpha[row + x]] === 0) x++;
      if (x === width) break;
      const x0 = x;
      while (x < width && table[alpha[row + x]] === 1) x++;
      const x1 = x - 1;
      const r = runs++;
      runX0[r] = x0;
      runX1[r] = x1;
      runY[r] = y;
      parent[r] = r;
      // Join the runs above that share a column with this one.
      while (p < previousEnd && runX1[p] < x0) p++;
      for (let q = p; q < previousEnd && runX0[q] <= x1; q++) {
        const a = rootRun(parent, q);
        const b = rootRun(parent, r);
        if (a < b) parent[b] = a;
        else if (b < a) parent[a] = b;
      }
    }
    previousFirst = first;
    previousEnd = runs;
  }
  for (let r = 0; r < runs; r++) {
    const root = rootRun(parent, r);
    parent[r] = root;
    const x0 = runX0[r];
    const length = runX1[r] - x0 + 1;
    const edge = runY[r] === 0 || runY[r] === height - 1 || x0 === 0 || runX1[r] === width - 1;
    if (root === r) {
      regionCount[r] = 0;
      regionSumX[r] = 0;
      regionBorder[r] = 0;
    }
    regionCount[root] += length;
    regionSumX[root] += length * x0 + (length * (length - 1)) / 2;
    if (edge) regionBorder[root] = 1;
  }
  return runs;
}

function setRun(alpha, work, width, r, value) {
  const start = work.runY[r] * width;
  alpha.fill(value, start + work.runX0[r], start + work.runX1[r] + 1);
}

// Keeps the person: of the regions with alpha ≥ 96 the one with the best score (size,
// less up to 45 % for distance from the horizontal centre; the first found wins ties);
// other regions stay only when they have at least max(120, 8 % of the best one's size)
// pixels. Everything outside the regions becomes transparent. Answers the best
// region's size (0 when there is none).
export function keepPrimaryMatteComponent(alpha, width, height, work = createMatteWork()) {
  prepare(work, width, height);
  const n = width * height;
  for (let i = 0; i < n; i++) if (alpha[i] < PERSON_ALPHA) alpha[i] = 0;
  const runs = findRegions(alpha, width, height, work, PERSON_TABLE);
  const { runRoot, regionCount, regionSumX } = work;
  let best = -1;
  let bestScore = -1;
  for (let r = 0; r < runs; r++) {
    if (runRoot[r] !== r) continue;
    const count = regionCount[r];
    const meanX = regionSumX[r] / count;
    const offCentre = Math.min(0.45, Math.abs(meanX - width / 2) / width);
    const score = count * (1 - offCentre);
    if (score > bestScore) {
      bestScore = score;
      best = r;
    }
  }
  if (best < 0) return 0;
  const minimum = Math.max(MIN_REGION_PIXELS, MIN_REGION_SHARE * regionCount[best]);
  for (let r = 0; r < runs; r++) {
    const root = runRoot[r];
    if (root !== best && regionCount[root] < minimum) setRun(alpha, work, width, r, 0);
  }
  return regionCount[best];
}

// Fills holes: 4-connected regions with alpha ≤ 72 that do not touch the frame's border
// and have at most round(8 % of the frame) pixels become opaque. Answers the number of
// pixels filled.
export function fillInteriorMatteHoles(alpha, width, height, work = createMatteWork()) {
  prepare(work, width, height);
  const runs = findRegions(alpha, width, height, work, HOLE_TABLE);
  const { runRoot, regionCount, regionBorder, runX0, runX1 } = work;
  const limit = Math.round(HOLE_SHARE * width * height);
  let filled = 0;
  for (let r = 0; r < runs; r++) {
    const root = runRoot[r];
    if (regionBorder[root] === 0 && regionCount[root] <= limit) {
      setRun(alpha, work, width, r, 255);
      filled += runX1[r] - runX0[r] + 1;
    }
  }
  return filled;
}

// Trims the halo: a visible pixel at least 2 pixels from the border with a transparent
// pixel within its 5 × 5 neighbourhood (as the alpha was before this pass) is cut by
// the model's confidence there: below 118 it goes, below 166 it keeps at most 110,
// below 196 at most 190.
export function trimOuterMatteFringe(
  alpha,
  width,
  height,
  confidence = null,
  work = createMatteWork(),
) {
  prepare(work, width, height);
  if (width < 5 || height < 5) return;
  const conf = confidence ?? work.confidence;
  const { snapshot, near } = work;
  const n = width * height;
  snapshot.set(alpha.subarray(0, n));
  // near[i] = 1 when a transparent pixel lies within 2 columns of i in its row: each run
  // of transparent pixels marks itself and 2 pixels either side.
  near.fill(0);
  for (let row = 0; row < n; row += width) {
    const end = row + width;
    let i = row;
    while (i < end) {
      while (i < end && snapshot[i] !== 0) i++;
      if (i === end) break;
      const start = i;
      while (i < end && snapshot[i] === 0) i++;
      near.fill(1, start - 2 < row ? row : start - 2, i + 2 > end ? end : i + 2);
    }
  }
  // ...and within 2 rows of that.
  const w2 = 2 * width;
  for (let y = 2; y < height - 2; y++) {
    for (let i = y * width + 2, end = y * width + width - 2; i < end; i++) {
      const a = snapshot[i];
      if (a === 0) continue;
      if ((near[i - w2] | near[i - width] | near[i] | near[i + width] | near[i + w2]) === 0)
        continue;
      const c = conf[i];
      if (c < 118) alpha[i] = 0;
      else if (c < 166) alpha[i] = a < 110 ? a : 110;
      else if (c < 196) alpha[i] = a < 190 ? a : 190;
    }
  }
}

// Feathers the soft edge: every pixel at least 1 pixel from the border whose alpha is
// strictly between 0 and 255 takes the rounded mean of its 3 × 3 neighbourhood (as the
// alpha was before this pass).
export function featherMatteEdge(alpha, width, height, work = createMatteWork()) {
  prepare(work, width, height);
  const snapshot = work.snapshot;
  const n = width * height;
  snapshot.set(alpha.subarray(0, n));
  for (let y = 1; y < height - 1; y++) {
    for (let i = y * width + 1, end = y * width + width - 1; i < end; i++) {
      const a = snapshot[i];
      if (a === 0 || a === 255) continue;
      const up = i - width;
      const down = i + width;
      const sum =
        snapshot[up - 1] +
        snapshot[up] +
        snapshot[up + 1] +
        snapshot[i - 1] +
        a +
        snapshot[i + 1] +
        snapshot[down - 1] +
        snapshot[down] +
        snapshot[down + 1];
      alpha[i] = Math.round(sum / 9);
    }
  }
}

// Every pass on the model's mask already drawn at width × height; the pixels become the
// refined matte (white, with the alpha to keep).
export function refineMattePixels(pixels, width, height, work = createMatteWork()) {
  const alpha = matteAlphaFromModel(pixels, width, height, work);
  keepPrimaryMatteComponent(alpha, width, height, work);
  fillInteriorMatteHoles(alpha, width, height, work);
  trimOuterMatteFringe(alpha, width, height, work.confidence, work);
  featherMatteEdge(alpha, width, height, work);
  return writeMattePixels(alpha, pixels, width, height);
}
