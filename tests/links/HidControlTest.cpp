// CHidControl where no head tracker is attached: ids of 0 and unknown ids open
// nothing, and a closed object writes nothing and closes quietly.
#include <gtest/gtest.h>

#include "links/HidControl.h"

TEST(HidControl, AClosedObjectWritesNothingAndClosesQuietly) {
  CHidControl hid;
  const BYTE report[3] = {0x55, 0x6F, 0x00};
  EXPECT_EQ(hid.Handle(), nullptr);
  EXPECT_EQ(hid.Write(report, sizeof(report)), FALSE);
  EXPECT_EQ(hid.Close(), TRUE);
  EXPECT_EQ(hid.Close(), TRUE);
  EXPECT_EQ(hid.Handle(), nullptr);
}

TEST(HidControl, IdsOfZeroOrUnknownIdsOpenNoDevice) {
  struct Case {
    UINT16 vid, pid;
    UINT32 reportId;
  };
  // Zero ids would match whatever HID interface comes first: they match none.
  for (Case c : {Case{0, 0, 0}, Case{0, 0x1234, 0}, Case{0x1234, 0, 0}, Case{0x4E56, 0xAB54, 0x55}}) {
    CHidControl hid;
    EXPECT_EQ(hid.OpenDevice(c.vid, c.pid, c.reportId, CHidControl::kInput, 64), FALSE) << c.vid << ":" << c.pid;
    EXPECT_EQ(hid.Handle(), nullptr);
  }
}

TEST(HidControl, TheInputReaderWithoutADeviceFailsAndWakesQuietly) {
  CHidInputReader reader;
  BYTE buf[64];
  DWORD got = 7;
  reader.Wake();
  EXPECT_EQ(reader.Next(nullptr, buf, sizeof(buf), 10, &got), CHidInputReader::Result::Failed);
  EXPECT_EQ(got, 0u);
  reader.Finish(nullptr);
}
