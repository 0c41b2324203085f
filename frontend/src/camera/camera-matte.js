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
// when the size changes. Where a row is a whole number of 4-byte words (the camera's
// 960 pixels are), the scans step over four pixels at a time through stretches that
// need no work (all background, all opaque), so the cost follows the person's edge
// rather than the frame's area.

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

// The same ramp with the alpha that cannot belong to a person region already 0 (what
// the primary-region pass does first).
const PERSON_ALPHA_BY_CONFIDENCE = ALPHA_BY_CONFIDENCE.map((a) => (a >= PERSON_ALPHA ? a : 0));

export function matteAlphaForConfidence(confidence) {
  return ALPHA_BY_CONFIDENCE[confidence];
}

// The buffers of the passes, reused from frame to frame.
// `words: false` keeps every pass to one pixel at a time (the tests compare the two).
export function createMatteWork({ words = true } = {}) {
  return { width: 0, height: 0, allowWords: words };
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
  // Word views of the planes, for rows that are a whole number of words.
  work.words = width % 4 === 0 && work.allowWords !== false;
  if (work.words) {
    work.alphaWords = new Uint32Array(work.alpha.buffer);
    work.confidenceWords = new Uint32Array(work.confidence.buffer);
    work.snapshotWords = new Uint32Array(work.snapshot.buffer);
    work.nearWords = new Uint32Array(work.near.buffer);
  }
  return work;
}

// Whether a word holds a zero byte, and whether it holds a byte that is not zero.
const hasZeroByte = (v) => ((v - 0x01010101) & ~v & 0x80808080) !== 0;

// Word views of a plane that is not the work's own (a caller's array), or null.
function wordsOf(plane, width) {
  if (width % 4 !== 0 || plane.byteOffset % 4 !== 0) return null;
  return new Uint32Array(plane.buffer, plane.byteOffset, plane.length >> 2);
}

// Step 1: the model's value per pixel (red when the alpha channel is saturated and the
// red channel is not, else alpha) goes to work.confidence, its smoothstep to work.alpha.
export function matteAlphaFromModel(pixels, width, height, work) {
  return rampFromModel(pixels, width, height, work, ALPHA_BY_CONFIDENCE);
}

// The model's value of an RGBA pixel read as one little-endian word.
function modelConfidence(word) {
  const r = word & 0xff;
  const a = word >>> 24;
  return a > 248 && r < 248 ? r : a;
}

// The ramp through a table of alpha by confidence.
function rampFromModel(pixels, width, height, work, table) {
  prepare(work, width, height);
  const { confidence, alpha } = work;
  const n = width * height;
  if (pixels.byteOffset % 4 === 0 && isLittleEndian) {
    const words = new Uint32Array(pixels.buffer, pixels.byteOffset, n);
    if (work.words) {
      // Four pixels to a word of confidence and a word of alpha; four transparent model
      // pixels (the background, most of a frame) at once.
      const confidenceWords = work.confidenceWords;
      const alphaWords = work.alphaWords;
      for (let k = 0, i = 0; i < n; k++, i += 4) {
        const w0 = words[i];
        const w1 = words[i + 1];
        const w2 = words[i + 2];
        const w3 = words[i + 3];
        if ((w0 | w1 | w2 | w3) === 0) {
          confidenceWords[k] = 0;
          alphaWords[k] = 0;
          continue;
        }
        const c0 = modelConfidence(w0);
        const c1 = modelConfidence(w1);
        const c2 = modelConfidence(w2);
        const c3 = modelConfidence(w3);
        confidenceWords[k] = c0 | (c1 << 8) | (c2 << 16) | (c3 << 24);
        alphaWords[k] = table[c0] | (table[c1] << 8) | (table[c2] << 16) | (table[c3] << 24);
      }
      return alpha;
    }
    for (let i = 0; i < n; i++) {
      const c = modelConfidence(words[i]);
      confidence[i] = c;
      alpha[i] = table[c];
    }
    return alpha;
  }
  for (let i = 0, p = 0; i < n; i++, p += 4) {
    const r = pixels[p];
    const a = pixels[p + 3];
    const c = a > 248 && r < 248 ? r : a;
    confidence[i] = c;
    alpha[i] = table[c];
  }
  return alpha;
}

// Writes the alpha plane into pixels as white with that alpha.
export function writeMattePixels(alpha, pixels, width, height, fourAtOnce = true) {
  const n = width * height;
  if (pixels.byteOffset % 4 === 0 && isLittleEndian) {
    const words = new Uint32Array(pixels.buffer, pixels.byteOffset, n);
    const alphaWords = fourAtOnce && n % 4 === 0 ? wordsOf(alpha, 4) : null;
    if (alphaWords) {
      // Transparent white everywhere, then the visible pixels four at a time.
      words.fill(0xffffff);
      for (let k = 0, i = 0; i < n; k++, i += 4) {
        if (alphaWords[k] === 0) continue;
        words[i] = (alpha[i] << 24) | 0xffffff;
        words[i + 1] = (alpha[i + 1] << 24) | 0xffffff;
        words[i + 2] = (alpha[i + 2] << 24) | 0xffffff;
        words[i + 3] = (alpha[i + 3] << 24) | 0xffffff;
      }
      return pixels;
    }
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

// Records run r (columns x0..x1 of row y) and joins it to the runs of the row above that
// share a column with it: those from p (the first not yet passed) to previousEnd.
// Answers the new p.
function addRun(work, r, x0, x1, y, p, previousEnd) {
  const { runX0, runX1, runY, runRoot: parent } = work;
  runX0[r] = x0;
  runX1[r] = x1;
  runY[r] = y;
  parent[r] = r;
  while (p < previousEnd && runX1[p] < x0) p++;
  for (let q = p; q < previousEnd && runX0[q] <= x1; q++) {
    const a = rootRun(parent, q);
    const b = rootRun(parent, r);
    if (a < b) parent[b] = a;
    else if (b < a) parent[a] = b;
  }
  return p;
}

// Finds the 4-connected regions of the pixels whose alpha is in the table: every row is
// cut into runs (maximal stretches of such pixels) and runs that overlap a run of the
// row above are joined (union–find without recursion). A region's root is its first run
// in scan order, so regions come in the order their first pixel is met. Answers the
// number of runs; for run r, work.runRoot[r] is its region's root, and for a root,
// work.regionCount, regionSumX and regionBorder hold the region's size, sum of x and
// whether it touches the frame's border.
function findRegions(alpha, width, height, work, table) {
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
      p = addRun(work, runs++, x0, x - 1, y, p, previousEnd);
    }
    previousFirst = first;
    previousEnd = runs;
  }
  return finishRegions(work, runs, width, height);
}

// The first column at or after x whose pixel is not 0 (zero: false) or is 0 (zero:
// true), or width; word by word where the row allows.
function skipWhile(alpha, words, row, x, width, zero) {
  for (; x < width && (x & 3) !== 0; x++) if ((alpha[row + x] === 0) !== zero) return x;
  if (words) {
    const base = row >> 2;
    let k = base + (x >> 2);
    const end = base + (width >> 2);
    if (zero) while (k < end && words[k] === 0) k++;
    else while (k < end && !hasZeroByte(words[k])) k++;
    x = (k - base) << 2;
  }
  while (x < width && (alpha[row + x] === 0) === zero) x++;
  return x;
}

// findRegions for the regions of the pixels that are not 0 (nonZero) or that are 0.
function findBinaryRegions(alpha, words, width, height, work, nonZero) {
  let runs = 0;
  let previousFirst = 0;
  let previousEnd = 0;
  for (let y = 0, row = 0; y < height; y++, row += width) {
    const first = runs;
    let p = previousFirst;
    let x = 0;
    while (x < width) {
      x = skipWhile(alpha, words, row, x, width, nonZero);
      if (x === width) break;
      const x0 = x;
      x = skipWhile(alpha, words, row, x, width, !nonZero);
      p = addRun(work, runs++, x0, x - 1, y, p, previousEnd);
    }
    previousFirst = first;
    previousEnd = runs;
  }
  return finishRegions(work, runs, width, height);
}

// Every run gets its root; every root its region's size, sum of x and border contact.
function finishRegions(work, runs, width, height) {
  const { runX0, runX1, runY, runRoot: parent, regionCount, regionSumX, regionBorder } = work;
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
  return keepPrimary(alpha, width, height, work);
}

// The pass on a plane whose pixels under PERSON_ALPHA are already 0: the regions are
// the pixels that are not 0.
function keepPrimary(alpha, width, height, work) {
  const words = planeWords(alpha, width, work);
  const runs = words
    ? findBinaryRegions(alpha, words, width, height, work, true)
    : findRegions(alpha, width, height, work, PERSON_TABLE);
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

// Word views of an alpha plane: the work's own, or a view of the caller's; null when
// rows are not whole words.
function planeWords(alpha, width, work) {
  if (!work.words) return null;
  return alpha === work.alpha ? work.alphaWords : wordsOf(alpha, width);
}

// Fills holes: 4-connected regions with alpha ≤ 72 that do not touch the frame's border
// and have at most round(8 % of the frame) pixels become opaque. Answers the number of
// pixels filled.
export function fillInteriorMatteHoles(alpha, width, height, work = createMatteWork()) {
  prepare(work, width, height);
  return fillHoles(alpha, width, height, work, false);
}

// `binary`: every pixel is 0 or above HOLE_ALPHA (as after the primary-region pass), so
// the hole pixels are the 0 ones.
function fillHoles(alpha, width, height, work, binary) {
  const words = binary ? planeWords(alpha, width, work) : null;
  const runs = words
    ? findBinaryRegions(alpha, words, width, height, work, false)
    : findRegions(alpha, width, height, work, HOLE_TABLE);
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
  const words = planeWords(alpha, width, work);
  if (words) {
    trimByWords(alpha, words, width, height, conf, work);
    return;
  }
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

// The trim four pixels at a time: words with no visible pixel, or with no transparent
// pixel within 2 rows and columns, are passed over. Each pixel changes only at its own
// turn and the marks come first, so the plane itself serves as the "before".
function trimByWords(alpha, words, width, height, conf, work) {
  const { near, nearWords } = work;
  near.fill(0);
  for (let row = 0; row < width * height; row += width) {
    let x = 0;
    while (x < width) {
      x = skipWhile(alpha, words, row, x, width, false);
      if (x === width) break;
      const start = x;
      x = skipWhile(alpha, words, row, x, width, true);
      near.fill(1, row + Math.max(0, start - 2), row + Math.min(width, x + 2));
    }
  }
  const rowWords = width >> 2;
  const w2 = 2 * width;
  for (let y = 2; y < height - 2; y++) {
    const row = y * width;
    for (let k = row >> 2, end = k + rowWords; k < end; k++) {
      if (words[k] === 0) continue;
      if (
        (nearWords[k - 2 * rowWords] |
          nearWords[k - rowWords] |
          nearWords[k] |
          nearWords[k + rowWords] |
          nearWords[k + 2 * rowWords]) ===
        0
      )
        continue;
      for (let i = k << 2, last = i + 4; i < last; i++) {
        const x = i - row;
        if (x < 2 || x >= width - 2) continue;
        const a = alpha[i];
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
}

// Feathers the soft edge: every pixel at least 1 pixel from the border whose alpha is
// strictly between 0 and 255 takes the rounded mean of its 3 × 3 neighbourhood (as the
// alpha was before this pass).
export function featherMatteEdge(alpha, width, height, work = createMatteWork()) {
  prepare(work, width, height);
  const snapshot = work.snapshot;
  const n = width * height;
  snapshot.set(alpha.subarray(0, n));
  if (work.words) {
    featherByWords(alpha, snapshot, work.snapshotWords, width, height);
    return;
  }
  for (let y = 1; y < height - 1; y++) {
    for (let i = y * width + 1, end = y * width + width - 1; i < end; i++) {
      featherPixel(alpha, snapshot, i, width);
    }
  }
}

// Pixel i of a partly transparent edge takes the rounded mean of its 3 × 3 neighbourhood
// in the snapshot; an opaque or a transparent one stays.
function featherPixel(alpha, snapshot, i, width) {
  const a = snapshot[i];
  if (a === 0 || a === 255) return;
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

// The feather four pixels at a time: words that are all transparent or all opaque are
// passed over.
function featherByWords(alpha, snapshot, words, width, height) {
  const rowWords = width >> 2;
  for (let y = 1; y < height - 1; y++) {
    const row = y * width;
    for (let k = row >> 2, end = k + rowWords; k < end; k++) {
      const v = words[k];
      if (v === 0 || v === 0xffffffff) continue;
      for (let i = k << 2, last = i + 4; i < last; i++) {
        const x = i - row;
        if (x < 1 || x >= width - 1) continue;
        featherPixel(alpha, snapshot, i, width);
      }
    }
  }
}

// Every pass on the model's mask already drawn at width × height; the pixels become the
// refined matte (white, with the alpha to keep).
export function refineMattePixels(pixels, width, height, work = createMatteWork()) {
  // The ramp leaves 0 where no person region can be, so the region passes see planes of
  // 0 and visible pixels only.
  const alpha = rampFromModel(pixels, width, height, work, PERSON_ALPHA_BY_CONFIDENCE);
  keepPrimary(alpha, width, height, work);
  fillHoles(alpha, width, height, work, true);
  trimOuterMatteFringe(alpha, width, height, work.confidence, work);
  featherMatteEdge(alpha, width, height, work);
  return writeMattePixels(alpha, pixels, width, height, work.allowWords !== false);
}
