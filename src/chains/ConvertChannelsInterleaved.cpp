/*
 * Turns blocks of interleaved float frames from one channel count into another by fixed rules.
 * ConvertChannelsInterleaved first asks ConvertChannelsInterleavedWidth about the pair and returns
 * at 0; otherwise it handles each frame by itself, with no state kept between frames or calls. An
 * upmix copies the inputs to their new places and fills the rest, a downmix sums channels with one
 * set of weights per call. CompleteChannelsInterleaved can then write the channels from that width
 * onwards. The input and output blocks must not overlap, since frames are written at another
 * spacing than they are read.
 */
#include "chains/ConvertChannelsInterleaved.h"

namespace {
constexpr float kCentre = 0.707f;
constexpr float kMono = 0.5f;

struct Weights {
  float a;  // primary surround weight
  float b;  // cross surround weight
};
// The squares of 0.871 and 0.49 add up to about 1 (0.759 + 0.240), so a surround spread over both
// sides keeps its power.
inline Weights WeightsFor(bool downmix) { return downmix ? Weights{1.0f, 0.0f} : Weights{0.871f, 0.49f}; }

// 6 -> 2 for one frame.
inline void Six2(const float* in, const Weights& w, bool downmix, float& l, float& r) {
  const float m = (in[2] + in[3]) * kCentre;
  if (downmix)
    l = m + in[0] + w.a * in[4] + w.b * in[5];
  else
    l = m + in[0] - w.a * in[4] - w.b * in[5];
  r = m + in[1] + w.b * in[4] + w.a * in[5];
}

// 8 -> 2 for one frame.
inline void Eight2(const float* in, const Weights& w, bool downmix, float& l, float& r) {
  const float m = (in[2] + in[3]) * kCentre;
  // Two surround pairs share the weight of one: equal signals s in both give 0.4355 * 2s = 0.871s,
  // as in the 6-channel fold.
  const float ha = w.a * 0.5f;
  const float hb = w.b * 0.5f;
  if (downmix) {
    l = m + in[0] + ha * (in[4] + in[6]) + hb * (in[5] + in[7]);
    r = m + in[1] + hb * (in[4] + in[6]) + ha * (in[5] + in[7]);
  } else {
    l = m + in[0] - ha * (in[4] + in[6]) - hb * (in[7] + in[5]);
    r = m + in[1] + hb * (in[4] + in[6]) + ha * (in[7] + in[5]);
  }
}

// A stereo fold written out: as the pair, or as its mean for a mono output.
inline void StoreFold(float l, float r, UINT32 outChannels, float* y) {
  if (outChannels == 2) {
    y[0] = l;
    y[1] = r;
  } else {
    // With the inverted left, equal surrounds cancel here: 1 in both surrounds of a 6-channel
    // frame adds -1.361 to l and 1.361 to r, mean 0.
    y[0] = (r + l) * kMono;
  }
}

// The front pair of a 4-channel output: centre and LFE shared into both sides.
inline void FrontWithCentre(const float* in, float* y) {
  const float m = (in[2] + in[3]) * kCentre;
  y[0] = in[0] + m;
  y[1] = in[1] + m;
}

// 7.1's back pair folded into its side pair: the one surround pair of 5.1 and quad.
inline void SurroundOf8(const float* in, const Weights& w, float* y) {
  y[0] = in[6] + w.a * in[4] + w.b * in[5];
  y[1] = in[7] + w.b * in[4] + w.a * in[5];
}
}  // namespace

UINT32 ConvertChannelsInterleavedWidth(UINT32 inChannels, UINT32 outChannels) {
  const UINT32 i = inChannels, o = outChannels;
  if (i == o || o == 0) return 0;
  if (o > i) {  // upmix
    if (i == 1 || i == 2) return o;
    // Stops at 8 because the converter's local table has eight entries: 4 into 12 gives 8, and
    // channels 8 to 11 stay unwritten.
    if (i == 4) return o == 3 ? 0 : (o > 8 ? 8 : o);
    if (i == 6) return o > 8 ? 8 : o;
    return 0;
  }
  switch (i) {  // downmix
    case 2: return o == 1 ? 1 : 0;
    case 4: return (o == 2 || o == 1) ? o : 0;
    case 6: return (o == 4 || o == 2 || o == 1) ? o : 0;
    case 8: return (o == 6 || o == 4 || o == 2 || o == 1) ? o : 0;
    default: return 0;
  }
}

void ConvertChannelsInterleaved(const float* in, float* out, UINT32 inChannels, UINT32 outChannels, UINT32 frames,
                                bool downmix) {
  const UINT32 width = ConvertChannelsInterleavedWidth(inChannels, outChannels);
  if (width == 0 || frames == 0 || !in || !out) return;
  const UINT32 ic = inChannels, oc = outChannels;
  const Weights w = WeightsFor(downmix);
  const float f = kNvChannelFill;

  for (UINT32 n = 0; n < frames; ++n) {
    // Widened before the multiplication so that a long block cannot wrap the 32-bit offset.
    const float* x = in + static_cast<size_t>(n) * ic;
    float* y = out + static_cast<size_t>(n) * oc;
    if (oc > ic) {
      if (ic == 1 || ic == 2) {
        y[0] = x[0];
        y[1] = ic == 1 ? x[0] : x[1];
        for (UINT32 c = 2; c < oc; ++c) y[c] = f;
      } else if (ic == 4) {
        // FL FR C LFE BL BR SL SR: the quad's back pair lands in the 5.1/7.1 surround positions.
        const float full[8] = {x[0], x[1], f, f, x[2], x[3], f, f};
        // For 5 outputs only x[2] fits, at y[4]; x[3] is dropped.
        for (UINT32 c = 0; c < width; ++c) y[c] = full[c];
      } else {  // 6
        const float full[8] = {x[0], x[1], x[2], x[3], x[4], x[5], f, f};
        for (UINT32 c = 0; c < width; ++c) y[c] = full[c];
      }
      continue;
    }
    switch (ic) {
      case 2:
        y[0] = (x[0] + x[1]) * kMono;
        break;
      case 4:
        if (oc == 2) {
          // The rear pair is added at full weight whatever downmix says.
          y[0] = x[0] + x[2];
          y[1] = x[1] + x[3];
        } else {
          y[0] = ((x[0] + x[2]) + (x[1] + x[3])) * kMono;
        }
        break;
      case 6:
        if (oc == 4) {
          FrontWithCentre(x, y);
          y[2] = x[4];
          y[3] = x[5];
        } else {
          float l, r;
          Six2(x, w, downmix, l, r);
          StoreFold(l, r, oc, y);
        }
        break;
      case 8:
        if (oc == 6) {
          y[0] = x[0];
          y[1] = x[1];
          y[2] = x[2];
          y[3] = x[3];
          SurroundOf8(x, w, y + 4);
        } else if (oc == 4) {
          FrontWithCentre(x, y);
          SurroundOf8(x, w, y + 2);
        } else {
          float l, r;
          Eight2(x, w, downmix, l, r);
          StoreFold(l, r, oc, y);
        }
        break;
      default:
        break;
    }
  }
}

void CompleteChannelsInterleaved(const float* in, float* out, UINT32 inChannels, UINT32 outChannels, UINT32 frames,
                                 UINT32 firstChannel, float fill) {
  if (!in || !out || firstChannel >= outChannels) return;
  const UINT32 common = inChannels < outChannels ? inChannels : outChannels;
  for (UINT32 n = 0; n < frames; ++n) {
    const float* x = in + static_cast<size_t>(n) * inChannels;
    float* y = out + static_cast<size_t>(n) * outChannels;
    UINT32 c = firstChannel;
    for (; c < common; ++c) y[c] = x[c];
    // c carries on from the copy loop: 3 into 5 from channel 0 copies 0 to 2 and fills 3 and 4.
    for (; c < outChannels; ++c) y[c] = fill;
  }
}
