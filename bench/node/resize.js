// sharp as bench/compare.sh times it: INPUT to WIDTH x HEIGHT, stretched to fill, with its
// bilinear kernel, raw RGB out and dropped.
//   node resize.js INPUT WIDTH HEIGHT
const sharp = require('sharp');

const [input, width, height] = process.argv.slice(2);
sharp(input)
  .resize(Number(width), Number(height), { fit: 'fill', kernel: 'linear' })
  .raw()
  .toBuffer()
  .catch((err) => {
    console.error(err.message);
    process.exit(1);
  });
