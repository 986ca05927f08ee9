/*
 * Changes the channel count inside one set of per-channel buffers, which hold the input before the
 * call and the output after it. HasRule turns away pairs without a rule before anything is
 * written. An upmix then works buffer by buffer, moving samples out before their old place is
 * filled; a downmix takes each frame into a local array first, folds it to a left and right total
 * or a surround pair, and writes the result over the inputs.
 */
#include "chains/ConvertChannelsPlanar.h"

namespace {

constexpr float kFill = 1e-12f;
constexpr float kCentre = 0.707f;
constexpr float kHalf = 0.5f;

// Also bounds the downmix: 8 is the largest input count it lets through, so a frame fits the local
// array x[8].
bool HasRule(UINT32 in, UINT32 out) {
  if (in < out) return in == 1 || in == 2 || in == 4 || in == 6;
  switch (in) {
    case 2: return out == 1;
    case 4: return out == 1 || out == 2;
    case 6: return out == 1 || out == 2 || out == 4;
    case 8: return out == 1 || out == 2 || out == 4 || out == 6;
    default: return false;
  }
}

}  // namespace

void ConvertChannelsPlanar(float** b, UINT32 inCh, UINT32 outCh, UINT32 frames, BYTE flag) {
  if (inCh == outCh || frames == 0 || !HasRule(inCh, outCh)) return;
  const float a = flag ? 1.0f : 0.871f;
  const float bw = flag ? 0.0f : 0.49f;
  const float sgn = flag ? 1.0f : -1.0f;  // sign of the surrounds in the left total

  if (inCh < outCh) {
    // Channel by channel: each frame's values are the same as frame by frame.
    auto fill = [frames](float* d) {
      for (UINT32 i = 0; i < frames; ++i) d[i] = kFill;
    };
    switch (inCh) {
      case 1:
        for (UINT32 i = 0; i < frames; ++i) b[1][i] = b[0][i];
        for (UINT32 c = 2; c < outCh; ++c) fill(b[c]);
        break;
      case 2:
        for (UINT32 c = 2; c < outCh; ++c) fill(b[c]);
        break;
      case 4:
        // Must run before buffers 2 and 3 are filled below, or the back pair would be lost.
        for (UINT32 i = 0; i < frames; ++i) b[4][i] = b[2][i];
        // With 5 outputs there need be no b[5], so the fourth input is dropped.
        if (outCh >= 6)
          for (UINT32 i = 0; i < frames; ++i) b[5][i] = b[3][i];
        fill(b[2]);
        fill(b[3]);
        for (UINT32 c = 6; c < outCh; ++c) fill(b[c]);
        break;
      case 6:
        for (UINT32 c = 6; c < outCh; ++c) fill(b[c]);
        break;
    }
    return;
  }

  for (UINT32 i = 0; i < frames; ++i) {
    float x[8];
    // b[0] is both the first input and the first output, so the whole frame is read before any
    // result is written.
    for (UINT32 c = 0; c < inCh; ++c) x[c] = b[c][i];
    float L = 0.0f, R = 0.0f;
    switch (inCh) {
      case 2:
        b[0][i] = kHalf * (x[0] + x[1]);
        continue;
      case 4:
        if (flag) {
          L = x[0] + x[2];
          R = x[1] + x[3];
        } else {
          // A 1 in x[2] alone gives L = -0.871 and R = 0.49.
          L = x[0] - a * x[2] - bw * x[3];
          R = x[1] + bw * x[2] + a * x[3];
        }
        break;
      case 6: {
        const float m = kCentre * (x[2] + x[3]);
        if (outCh == 4) {
          b[0][i] = x[0] + m;
          b[1][i] = x[1] + m;
          b[2][i] = x[4];
          b[3][i] = x[5];
          continue;
        }
        if (flag) {
          L = x[0] + m + x[4];
          R = x[1] + m + x[5];
        } else {
          L = x[0] + m - a * x[4] - bw * x[5];
          R = x[1] + m + bw * x[4] + a * x[5];
        }
        break;
      }
      case 8: {
        const float m = kCentre * (x[2] + x[3]);
        if (outCh == 6 || outCh == 4) {
          const float s4 = a * x[4] + bw * x[5] + x[6];
          const float s5 = bw * x[4] + a * x[5] + x[7];
          if (outCh == 6) {
            // Buffers 0 to 3 already hold their output.
            b[4][i] = s4;
            b[5][i] = s5;
          } else {
            b[0][i] = x[0] + m;
            b[1][i] = x[1] + m;
            b[2][i] = s4;
            b[3][i] = s5;
          }
          continue;
        }
        const float ha = a * kHalf, hb = bw * kHalf;
        if (flag) {
          L = x[0] + m + kHalf * (x[4] + x[6]);
          R = x[1] + m + kHalf * (x[5] + x[7]);
        } else {
          L = x[0] + m + sgn * ha * (x[4] + x[6]) + sgn * hb * (x[5] + x[7]);
          R = x[1] + m + hb * (x[4] + x[6]) + ha * (x[5] + x[7]);
        }
        break;
      }
    }
    if (outCh == 1) {
      b[0][i] = kHalf * (L + R);
    } else {
      b[0][i] = L;
      b[1][i] = R;
    }
  }
}
