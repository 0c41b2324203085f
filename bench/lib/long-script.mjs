// The benches' talk: `slides` sections of `words` words each, in paragraphs of 80 words,
// each section with its "SLIDE n" header and a cue.
const vocabulary = (
  "presenter the quarterly results show a steady climb in subscriptions while churn fell " +
  "to its lowest level since launch and our partners expanded into three new regions"
).split(" ");

export function script(slides, words) {
  let k = 0;
  const out = [];
  for (let s = 1; s <= slides; s++) {
    out.push(`SLIDE ${s}: Section ${s}`, `Cue: pause after section ${s}`);
    const paragraphs = [];
    for (let done = 0; done < words; done += 80) {
      const n = Math.min(80, words - done);
      paragraphs.push(
        Array.from({ length: n }, () => vocabulary[k++ % vocabulary.length]).join(" "),
      );
    }
    out.push(paragraphs.join("\n\n"), "");
  }
  return out.join("\n");
}
