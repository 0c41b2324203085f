// The camera matte: confidence and ramp, the primary person, hole filling, fringe trim
// and feather, on small synthetic masks.
import test from "node:test";
import assert from "node:assert/strict";
import {
  createMatteWork,
  featherMatteEdge,
  fillInteriorMatteHoles,
  keepPrimaryMatteComponent,
  matteAlphaFromModel,
  refineMattePixels,
  trimOuterMatteFringe,
} from "../../frontend/src/camera/camera-matte.js";

// An alpha plane from rows of values.
function fromAlpha(rows) {
  return { alpha: Uint8Array.from(rows.flat()), width: rows[0].length, height: rows.length };
}

// A model mask (RGBA) that carries its value in the red and alpha channels.
function modelMask(rows) {
  const values = rows.flat();
  const pixels = new Uint8ClampedArray(values.length * 4);
  values.forEach((v, i) => pixels.set([v, 0, 0, v], i * 4));
  return { pixels, width: rows[0].length, height: rows.length };
}

// Rows of alpha values, of a plane ({ alpha }) or of RGBA pixels ({ pixels }).
function alphaRows({ alpha, pixels, width, height }) {
  const at = alpha ? (i) => alpha[i] : (i) => pixels[i * 4 + 3];
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = [];
    for (let x = 0; x < width; x++) row.push(at(y * width + x));
    rows.push(row);
  }
  return rows;
}

// width × height of `fill`, with rectangles [x, y, w, h, value] painted over it.
function grid(width, height, fill, rects = []) {
  const rows = Array.from({ length: height }, () => new Array(width).fill(fill));
  for (const [x0, y0, w, h, value] of rects) {
    for (let y = y0; y < y0 + h; y++) for (let x = x0; x < x0 + w; x++) rows[y][x] = value;
  }
  return rows;
}

function countAlpha(image, predicate) {
  return alphaRows(image)
    .flat()
    .filter((a) => predicate(a)).length;
}

test("confidence comes from red or alpha, and the ramp is a smoothstep from 132 to 216", () => {
  for (const [[r, a], confidence, alpha] of [
    [[0, 255], 0, 0], // value in red, opaque alpha: background
    [[255, 255], 255, 255],
    [[200, 255], 200, 231],
    [[100, 200], 200, 231], // alpha not saturated: alpha carries the value
    [[174, 249], 174, 128], // the ramp's middle, 127.5 rounds up
    [[247, 248], 248, 255], // alpha 248 is not above 248
    [[248, 255], 255, 255], // red 248 is not below 248
    [[0, 132], 132, 0],
    [[0, 133], 133, 0],
    [[0, 150], 150, 30],
    [[0, 195], 195, 215],
    [[0, 215], 215, 255],
    [[0, 216], 216, 255],
  ]) {
    const work = createMatteWork();
    const plane = matteAlphaFromModel(new Uint8ClampedArray([r, 7, 9, a]), 1, 1, work);
    assert.equal(work.confidence[0], confidence, `confidence of ${r},${a}`);
    assert.equal(plane[0], alpha, `alpha of ${r},${a}`);
  }
});

test("a fully opaque mask stays fully opaque, an empty one empty", () => {
  for (const [value, expected] of [
    [255, 255],
    [0, 0],
  ]) {
    const image = modelMask(grid(960, 540, value));
    refineMattePixels(image.pixels, image.width, image.height, createMatteWork());
    assert.equal(
      countAlpha(image, (a) => a !== expected),
      0,
      `mask of ${value}`,
    );
    assert.ok(
      image.pixels.every((v, i) => i % 4 === 3 || v === 255),
      "white",
    );
  }
});

test("hand-worked 5×5: ramp, filled hole, fringe trim and feather", () => {
  const image = modelMask([
    [0, 0, 0, 0, 0],
    [0, 230, 230, 230, 0],
    [0, 230, 140, 230, 0],
    [0, 230, 195, 230, 0],
    [0, 0, 0, 0, 0],
  ]);
  refineMattePixels(image.pixels, 5, 5, createMatteWork());
  // 140 ramps to 6, is dropped as no person, filled as an enclosed hole, trimmed to 110
  // (confidence below 166 next to the background) and feathered to mean 2110 / 9; 195
  // ramps to 215 and is feathered to mean 1345 / 9.
  assert.deepEqual(alphaRows(image), [
    [0, 0, 0, 0, 0],
    [0, 255, 255, 255, 0],
    [0, 255, 234, 255, 0],
    [0, 255, 149, 255, 0],
    [0, 0, 0, 0, 0],
  ]);
});

test("fringe trim by confidence next to a transparent pixel, 2 pixels from the border", () => {
  for (const [confidence, alpha, zeroAt, expected] of [
    [117, 255, [0, 0], 0],
    [118, 255, [0, 0], 110],
    [165, 255, [4, 4], 110],
    [165, 90, [4, 4], 90],
    [166, 255, [2, 0], 190],
    [195, 255, [0, 2], 190],
    [195, 150, [0, 2], 150],
    [196, 255, [0, 0], 255],
    [0, 255, null, 255], // no transparent pixel nearby
  ]) {
    const rows = grid(5, 5, 255);
    rows[2][2] = alpha;
    if (zeroAt) rows[zeroAt[1]][zeroAt[0]] = 0;
    const image = fromAlpha(rows);
    const conf = new Uint8Array(25).fill(10);
    conf[12] = confidence;
    trimOuterMatteFringe(image.alpha, 5, 5, conf, createMatteWork());
    const out = alphaRows(image);
    assert.equal(out[2][2], expected, `confidence ${confidence}, alpha ${alpha}`);
    // Pixels nearer the border than 2 keep their alpha whatever their confidence.
    assert.equal(
      countAlpha(image, (a) => a === 255),
      24 - (zeroAt ? 1 : 0) + (expected === 255),
    );
  }
});

test("the trim reads the alpha as it was before the pass", () => {
  // The first pixel of the row goes to 0; its right neighbour must not see that zero.
  const rows = grid(9, 5, 255);
  rows[2][0] = 0;
  const image = fromAlpha(rows);
  const conf = new Uint8Array(45).fill(200);
  conf[2 * 9 + 2] = 100; // zero 2 columns away: trimmed to 0
  conf[2 * 9 + 3] = 100; // zero 3 columns away: untouched
  trimOuterMatteFringe(image.alpha, 9, 5, conf, createMatteWork());
  assert.deepEqual(alphaRows(image)[2], [0, 255, 0, 255, 255, 255, 255, 255, 255]);
});

test("feather: the rounded 3×3 mean of the alpha before the pass, for soft pixels only", () => {
  const image = fromAlpha([
    [255, 255, 255, 255, 255],
    [255, 200, 100, 255, 255],
    [255, 100, 0, 50, 255],
    [255, 255, 255, 255, 255],
    [40, 255, 255, 255, 255],
  ]);
  featherMatteEdge(image.alpha, 5, 5, createMatteWork());
  assert.deepEqual(alphaRows(image), [
    [255, 255, 255, 255, 255],
    [255, 186, 163, 255, 255], // 1675 / 9, 1470 / 9
    [255, 186, 0, 187, 255], // 1675 / 9, (0 stays), 1680 / 9
    [255, 255, 255, 255, 255],
    [40, 255, 255, 255, 255], // the border is left alone
  ]);
});

test("of two equal people the one nearer the centre is the primary one", () => {
  // 10 × 10 people (100 pixels, under the 120 floor): only the primary survives.
  for (const [name, central, other, kept] of [
    ["central to the right", [25, 5], [2, 5], "central"],
    ["central lower down", [25, 30], [2, 2], "central"],
    ["central first", [25, 2], [48, 30], "central"],
    // Mirror images about the centre score the same: the first found wins.
    ["tie", [5, 10], [46, 10], "central"],
  ]) {
    const rows = grid(60, 42, 0, [
      [...central, 10, 10, 255],
      [...other, 10, 10, 250],
    ]);
    const image = fromAlpha(rows);
    keepPrimaryMatteComponent(image.alpha, 60, 42, createMatteWork());
    assert.equal(
      countAlpha(image, (a) => a === 255),
      kept === "central" ? 100 : 0,
      name,
    );
    assert.equal(
      countAlpha(image, (a) => a === 250),
      0,
      name,
    );
  }
});

test("another region stays with at least max(120, 8 % of the primary) pixels", () => {
  for (const [primary, other, survives] of [
    [[10, 10], [12, 10], true], // 120 of a 100-pixel primary: the floor
    [[10, 10], [17, 7], false], // 119
    [[40, 50], [16, 10], true], // 160 = 8 % of 2000
    [[40, 50], [3, 53], false], // 159
  ]) {
    const rows = grid(120, 60, 0, [
      [40, 2, ...primary, 255],
      [1, 2, ...other, 200],
    ]);
    const image = fromAlpha(rows);
    keepPrimaryMatteComponent(image.alpha, 120, 60, createMatteWork());
    const size = other[0] * other[1];
    assert.equal(
      countAlpha(image, (a) => a === 200),
      survives ? size : 0,
      `${size}`,
    );
    assert.equal(
      countAlpha(image, (a) => a === 255),
      primary[0] * primary[1],
    );
  }
});

test("regions are 4-connected and pixels under 96 go", () => {
  // A diagonal neighbour is another region; the soft 95 pixels are dropped, 96 kept.
  const rows = grid(30, 30, 0, [
    [10, 10, 10, 10, 255],
    [20, 20, 1, 1, 255],
    [9, 10, 1, 10, 96],
    [20, 10, 1, 10, 95],
  ]);
  const image = fromAlpha(rows);
  keepPrimaryMatteComponent(image.alpha, 30, 30, createMatteWork());
  const out = alphaRows(image);
  assert.equal(out[20][20], 0);
  assert.equal(out[12][9], 96);
  assert.equal(out[12][20], 0);
  assert.equal(
    countAlpha(image, (a) => a === 255),
    100,
  );
});

test("holes: enclosed ones up to 8 % of the frame are filled, open ones are kept", () => {
  // 20 × 20: 8 % is 32 pixels.
  for (const [name, holes, filled] of [
    ["enclosed, 32 pixels", [[6, 6, 4, 8, 0]], 32],
    ["enclosed, 33 pixels", [[6, 6, 3, 11, 0]], 0],
    ["enclosed, alpha 72", [[6, 6, 2, 2, 72]], 4],
    ["alpha 73 is no hole", [[6, 6, 2, 2, 73]], 0],
    ["touching the left border", [[0, 6, 4, 4, 0]], 0],
    ["touching the top border", [[6, 0, 3, 3, 0]], 0],
    ["touching the right border", [[17, 6, 3, 3, 0]], 0],
    [
      "a channel to the bottom border",
      [
        [6, 6, 2, 2, 0],
        [6, 8, 1, 12, 0],
      ],
      0,
    ],
    ["only diagonal to the border", [[1, 1, 3, 3, 0]], 9],
  ]) {
    const rows = grid(20, 20, 255, holes);
    if (name.startsWith("only diagonal")) rows[0][0] = 0;
    const image = fromAlpha(rows);
    const before = countAlpha(image, (a) => a === 255);
    fillInteriorMatteHoles(image.alpha, 20, 20, createMatteWork());
    assert.equal(countAlpha(image, (a) => a === 255) - before, filled, name);
  }
});

test("one work object serves frames of changing sizes with the same results", () => {
  const work = createMatteWork();
  const frames = [
    () =>
      modelMask(
        grid(40, 30, 0, [
          [15, 5, 10, 20, 255],
          [18, 10, 2, 2, 0],
        ]),
      ),
    () => modelMask(grid(64, 36, 255, [[0, 0, 3, 36, 0]])),
    () =>
      modelMask(
        grid(40, 30, 0, [
          [15, 5, 10, 20, 255],
          [18, 10, 2, 2, 0],
        ]),
      ),
  ];
  const results = frames.map((make) => {
    const shared = make();
    refineMattePixels(shared.pixels, shared.width, shared.height, work);
    const fresh = make();
    refineMattePixels(fresh.pixels, fresh.width, fresh.height, createMatteWork());
    assert.deepEqual(shared.pixels, fresh.pixels);
    return shared.pixels;
  });
  assert.deepEqual(results[0], results[2]);
  // The enclosed 2 × 2 hole of the first frame was filled.
  assert.equal(alphaRows({ pixels: results[0], width: 40, height: 30 })[10][18], 255);
});

test("four pixels at a time gives the same matte as one at a time", () => {
  // 64 × 48 (rows of whole words): a soft central person with an enclosed hole and a
  // gap to the bottom edge, a smaller figure at the side, specks and pinholes, and
  // noise at every level around the thresholds.
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
  const width = 64;
  const height = 48;
  const rows = [];
  for (let y = 0; y < height; y++) {
    const row = [];
    for (let x = 0; x < width; x++) {
      const person = 1 - Math.hypot((x - 34) / 16, (y - 30) / 20);
      const side = 1 - Math.hypot((x - 7) / 5, (y - 26) / 12);
      let v = Math.max(0, Math.min(255, Math.round(Math.max(person, side) * 520)));
      if (x >= 30 && x <= 33 && y >= 26 && y <= 29) v = 20; // enclosed hole
      if (x >= 40 && x <= 41 && y >= 36) v = 0; // gap to the edge
      if (random() < 0.04) v = Math.floor(random() * 256); // specks and pinholes
      row.push(v);
    }
    rows.push(row);
  }
  const results = [true, false].map((words) => {
    const image = modelMask(rows);
    refineMattePixels(image.pixels, width, height, createMatteWork({ words }));
    return alphaRows(image);
  });
  assert.deepEqual(results[0], results[1]);
  const values = new Set(results[0].flat());
  assert.ok(values.has(0) && values.has(255) && values.size > 8, `${values.size} levels`);

  // The trim and the feather on their own, on a plane of every level.
  for (const pass of ["trim", "feather"]) {
    const planes = [true, false].map((words) => {
      seed = 11;
      const image = fromAlpha(
        Array.from({ length: height }, () =>
          Array.from({ length: width }, () => {
            const r = random();
            return r < 0.3 ? 0 : r < 0.6 ? 255 : Math.floor(random() * 256);
          }),
        ),
      );
      const work = createMatteWork({ words });
      if (pass === "trim") {
        const conf = Uint8Array.from({ length: width * height }, () => Math.floor(random() * 256));
        trimOuterMatteFringe(image.alpha, width, height, conf, work);
      } else {
        featherMatteEdge(image.alpha, width, height, work);
      }
      return alphaRows(image);
    });
    assert.deepEqual(planes[0], planes[1], pass);
  }
});
