// A small PDF made by the tests themselves: one 640 x 360 point page per colour, each
// filled with its colour (r g b, 0..1).
export function makePdf(colours) {
  const objects = [];
  const add = (text) => {
    objects.push(text);
    return objects.length;
  };
  const catalog = add("");
  const pages = add("");
  const kids = [];
  for (const [r, g, b] of colours) {
    const stream = `${r} ${g} ${b} rg 0 0 640 360 re f 1 1 1 rg 40 40 200 120 re f`;
    const content = add(`<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`);
    kids.push(
      add(
        `<< /Type /Page /Parent ${pages} 0 R /MediaBox [0 0 640 360] /Contents ${content} 0 R >>`,
      ),
    );
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pages} 0 R >>`;
  objects[pages - 1] =
    `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) out += `${String(offset).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// Hands the page a deck of slides of these colours through its deck picker, as a user
// choosing the file would (the caller waits for it to be converted).
export function chooseDeck(page, colours, name) {
  const pdf = makePdf(colours);
  return page.evaluate(`(() => {
    const file = new File([${JSON.stringify(pdf)}], ${JSON.stringify(name)}, { type: "application/pdf" });
    const input = document.getElementById("deck-file");
    const dt = new DataTransfer();
    dt.items.add(file);
    input.files = dt.files;
    input.dispatchEvent(new Event("change"));
  })()`);
}
