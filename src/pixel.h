// The one pixel type that decoders hand to the scaler and the panel-text writer.
#pragma once
#include <cstdint>

// A pixel after the colour rule: 16-bit channels, alpha-premultiplied (0..65535).
struct Rgba16 {
  uint16_t r, g, b, a;
  bool operator==(const Rgba16&) const = default;
};

// Three channel planes with a stride of four words: red, green and blue of pixel i go to
// red[4 * i], green[4 * i] and blue[4 * i]. A sink may want a row spread so (see
// RowSink::nextRowSlots); null pointers mean it does not.
struct ChannelSlots {
  uint16_t* red = nullptr;
  uint16_t* green = nullptr;
  uint16_t* blue = nullptr;
  explicit operator bool() const { return red != nullptr; }
};

// Receives an image row by row, top to bottom.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // alphaIsOne: the source's kind is one whose scaled alpha cell is exactly 1
  // (8-bit grey; luma/chroma 4:4:4, 4:2:2, 4:2:0, 4:4:0).
  virtual void begin(int32_t width, int32_t height, bool alphaIsOne) = 0;
  // Asked by a decoder before begin() and before it allocates anything sized by the image:
  // the bytes this sink and the stages after it will hold for a source of this size, which
  // the decoder counts with its own against the run's memory budget. A sink that cannot
  // take such a source at all may end the run here instead.
  virtual int64_t bytesHeldFor(int32_t /*width*/, int32_t /*height*/) { return 0; }
  // `pixels` holds `width` pixels and is only valid during the call.
  virtual void row(const Rgba16* pixels) = 0;
  // Where the next row may be written (`width` pixels), or null. A decoder that builds its
  // row there and passes that pointer to row() spares the sink a copy.
  virtual Rgba16* nextRowBuffer() { return nullptr; }
  // Where the next row's colour may be written channel by channel, its alpha dropped, or
  // empty slots. Offered only to a source that began with alphaIsOne, whose alpha plays no
  // part. A decoder that fills the slots calls rowInSlots() in place of row().
  virtual ChannelSlots nextRowSlots() { return {}; }
  virtual void rowInSlots() {}
  // Called once every row has arrived and the source decoded without error.
  virtual void end() = 0;
};
