// Media-type objects: creation checks, uncompressed description, IsEqual flags.
#include <gtest/gtest.h>

#include <cstring>

#include "MediaTypeTestUtil.h"

using namespace nvtest;

namespace {

TEST(AudioMediaType, CreationChecksAndOwnCopy) {
  WAVEFORMATEXTENSIBLE x = FloatX(2, 48000, 3);
  IAudioMediaType* t = nullptr;
  EXPECT_EQ(CreateAudioMediaType(nullptr, sizeof(x), &t), E_POINTER);
  EXPECT_EQ(CreateAudioMediaType(&x.Format, sizeof(x), nullptr), E_POINTER);
  EXPECT_EQ(CreateAudioMediaType(&x.Format, 16, &t), E_INVALIDARG) << "shorter than WAVEFORMATEX";
  // The extensible header is 18 bytes plus the 22 that cbSize announces, so 18 bytes are refused
  // although a plain header would fit in them.
  EXPECT_EQ(CreateAudioMediaType(&x.Format, 18, &t), E_INVALIDARG) << "cbSize says 22 more bytes";
  WAVEFORMATEXTENSIBLE shortX = x;
  shortX.Format.cbSize = 10;
  EXPECT_EQ(CreateAudioMediaType(&shortX.Format, sizeof(x), &t), E_INVALIDARG) << "extensible needs 22 bytes";
  // After all the refusals the out pointer is still null, so a failed creation hands nothing back.
  EXPECT_EQ(t, nullptr);

  WAVEFORMATEXTENSIBLE pcm = Pcm16(1, 8000);
  pcm.Format.cbSize = 0x1234;  // ignored for PCM
  // 18 bytes suffice here although cbSize claims 4660 more, and the stored copy reads back a
  // cbSize of 0.
  ASSERT_EQ(CreateAudioMediaType(&pcm.Format, 18, &t), S_OK);
  MediaType pcmType(t);
  EXPECT_EQ(pcmType->GetAudioFormat()->cbSize, 0);

  MediaType m(x);
  ASSERT_NE(m.get(), nullptr);
  const WAVEFORMATEX* f = m->GetAudioFormat();
  EXPECT_NE(f, &x.Format) << "the object keeps its own copy";
  EXPECT_EQ(std::memcmp(f, &x, sizeof(x)), 0);
}

TEST(AudioMediaType, UncompressedDescription) {
  struct Case {
    WAVEFORMATEXTENSIBLE x;
    BOOL compressed;
    GUID type;
    // container counts bytes and valid counts bits, so 24-bit samples in 32-bit slots read 4 and
    // 24. A mask of 0 is expected where the source is a plain header, which has no mask field.
    DWORD channels, container, valid, mask;
    float rate;
  } cases[] = {
      {Float(2, 48000), FALSE, NV_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 0, 48000.f},
      {Pcm16(6, 44100), FALSE, NV_SUBTYPE_PCM, 6, 2, 16, 0, 44100.f},
      {FloatX(8, 96000, 0x63F), FALSE, NV_SUBTYPE_IEEE_FLOAT, 8, 4, 32, 0x63F, 96000.f},
      {Format(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 32, 3, NV_SUBTYPE_PCM, 24), FALSE, NV_SUBTYPE_PCM, 2, 4, 24, 3, 48000.f},
  };
  for (const Case& c : cases) {
    MediaType m(c.x);
    // 2 is neither TRUE nor FALSE, so the comparison fails if the call leaves the variable alone.
    BOOL compressed = 2;
    ASSERT_EQ(m->IsCompressedFormat(&compressed), S_OK);
    EXPECT_EQ(compressed, c.compressed);
    UNCOMPRESSEDAUDIOFORMAT u{};
    ASSERT_EQ(m->GetUncompressedAudioFormat(&u), S_OK);
    EXPECT_TRUE(IsEqualGUID(u.guidFormatType, c.type));
    EXPECT_EQ(u.dwSamplesPerFrame, c.channels);
    EXPECT_EQ(u.dwBytesPerSampleContainer, c.container);
    EXPECT_EQ(u.dwValidBitsPerSample, c.valid);
    EXPECT_EQ(u.dwChannelMask, c.mask);
    EXPECT_EQ(u.fFramesPerSecond, c.rate);
  }
  // A compressed type can be created and queried, but it has no uncompressed description to
  // return.
  WAVEFORMATEXTENSIBLE mp3 = Format(0x55, 2, 44100, 0);
  MediaType m(mp3);
  BOOL compressed = FALSE;
  m->IsCompressedFormat(&compressed);
  EXPECT_TRUE(compressed);
  UNCOMPRESSEDAUDIOFORMAT u{};
  EXPECT_TRUE(FAILED(m->GetUncompressedAudioFormat(&u)));
}

TEST(AudioMediaType, FromUncompressedRoundTrip) {
  UNCOMPRESSEDAUDIOFORMAT u{NV_SUBTYPE_IEEE_FLOAT, 6, 4, 32, 44100.f, 0x3F};
  IAudioMediaType* t = nullptr;
  ASSERT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, &t), S_OK);
  MediaType m(t);
  UNCOMPRESSEDAUDIOFORMAT back = Uncompressed(m);
  EXPECT_EQ(std::memcmp(&back, &u, sizeof(u)), 0);
  // Block alignment is derived from the description: 6 channels * 4 bytes = 24.
  EXPECT_EQ(m->GetAudioFormat()->nBlockAlign, 24);
  UNCOMPRESSEDAUDIOFORMAT bad = u;
  bad.dwSamplesPerFrame = 0;
  EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&bad, &t), E_INVALIDARG);
}

TEST(AudioMediaType, IsEqualFlags) {
  // T stays set when the sample type agrees, even between a plain and an extensible header. D
  // drops when, for example, the rate or the format tag differs, and U when the bytes after the
  // basic header differ: masks 3 and 4 leave T | D.
  constexpr DWORD T = AUDIOMEDIATYPE_EQUAL_FORMAT_TYPES, D = AUDIOMEDIATYPE_EQUAL_FORMAT_DATA,
                  U = AUDIOMEDIATYPE_EQUAL_FORMAT_USER_DATA;
  struct Case {
    const char* what;
    WAVEFORMATEXTENSIBLE a, b;
    DWORD flags;
  } cases[] = {
      {"same float", Float(2, 48000), Float(2, 48000), T | D | U},
      {"other rate", Float(2, 48000), Float(2, 44100), T | U},
      {"float vs extensible float", Float(2, 48000), FloatX(2, 48000, 3), T},
      {"masks differ", FloatX(2, 48000, 3), FloatX(2, 48000, 4), T | D},
      {"pcm vs float", Pcm16(2, 48000), Float(2, 48000), U},
      {"pcm vs extensible pcm", Pcm16(2, 48000), Format(WAVE_FORMAT_EXTENSIBLE, 2, 48000, 16, 3, NV_SUBTYPE_PCM), T},
      {"compressed, same tag", Format(0x55, 2, 44100, 0), Format(0x55, 2, 44100, 0), T | D | U},
  };
  for (const Case& c : cases) {
    MediaType a(c.a), b(c.b);
    // Starts with stray bits set, so IsEqual must assign the whole value and not merely OR bits
    // in. The reverse call starts from 0, so a bit that is not written shows there.
    DWORD flags = 0xFFFF;
    HRESULT hr = a->IsEqual(b, &flags);
    EXPECT_EQ(flags, c.flags) << c.what;
    // S_OK is reserved for all three bits. A partial match is S_FALSE, which SUCCEEDED also
    // accepts, so a caller must compare with S_OK.
    EXPECT_EQ(hr, c.flags == (T | D | U) ? S_OK : S_FALSE) << c.what;
    DWORD back = 0;
    b->IsEqual(a, &back);
    EXPECT_EQ(back, c.flags) << c.what << " (symmetric)";
  }
  MediaType a(Float(2, 48000));
  DWORD flags = 0;
  EXPECT_EQ(a->IsEqual(nullptr, &flags), E_POINTER);
  EXPECT_EQ(a->IsEqual(a, nullptr), E_POINTER);
}

}  // namespace
