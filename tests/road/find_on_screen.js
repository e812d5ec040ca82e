// Finds where a picture is shown on the screen, pixel for pixel. Reads two
// raw RGB files (screen and picture) with their widths and prints "x y" of
// the picture's top-left corner, or nothing when it is not on the screen.
//
// Usage: node find_on_screen.js screen.rgb screenWidth picture.rgb pictureWidth

const { readFileSync } = require('node:fs');

const [screenFile, screenWidth, pictureFile, pictureWidth] = process.argv.slice(2);
const screen = readFileSync(screenFile);
const picture = readFileSync(pictureFile);
const sw = Number(screenWidth) * 3;
const pw = Number(pictureWidth) * 3;
const rows = picture.length / pw;

const row = (y) => picture.subarray(y * pw, (y + 1) * pw);
// Every row of the picture must sit right below the one before.
function matchesAt(offset) {
  for (let y = 0; y < rows; y++) {
    const at = offset + y * sw;
    if (at + pw > screen.length || screen.compare(row(y), 0, pw, at, at + pw) !== 0) return false;
  }
  return true;
}

const probe = Math.floor(rows / 2);
for (let at = screen.indexOf(row(probe)); at >= 0; at = screen.indexOf(row(probe), at + 1)) {
  const offset = at - probe * sw;
  if (offset >= 0 && offset % 3 === 0 && matchesAt(offset)) {
    const pixel = offset / 3;
    console.log(`${pixel % (sw / 3)} ${Math.floor(pixel / (sw / 3))}`);
    process.exit(0);
  }
}
