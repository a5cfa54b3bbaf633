// Recognition of camera RAW files by name.
#include <gtest/gtest.h>

#include <string>

#include "libraw/LibRawLoader.h"
#include "vcl/SysUtils.h"

using LibRawLoader::IsRAWFile;

TEST(RAWFileName, ByExtensionOnly) {
  const std::pair<std::u16string, bool> cases[] = {
      // Every extension of the list, as written.
      {u"a.3fr", true}, {u"a.arw", true}, {u"a.srf", true}, {u"a.sr2", true}, {u"a.bay", true},
      {u"a.cap", true}, {u"a.cs1", true}, {u"a.crw", true}, {u"a.cr2", true}, {u"a.cr3", true},
      {u"a.dcr", true}, {u"a.dcs", true}, {u"a.drf", true}, {u"a.k25", true}, {u"a.kdc", true},
      {u"a.dng", true}, {u"a.erf", true}, {u"a.iiq", true}, {u"a.mef", true}, {u"a.mos", true},
      {u"a.mrw", true}, {u"a.nef", true}, {u"a.nrw", true}, {u"a.orf", true}, {u"a.pef", true},
      {u"a.ptx", true}, {u"a.raf", true}, {u"a.raw", true}, {u"a.rwl", true}, {u"a.rw2", true},
      {u"a.srw", true}, {u"a.x3f", true},
      // The case of the extension does not matter.
      {u"photo.NEF", true}, {u"photo.Nef", true}, {u"photo.3FR", true}, {u"photo.Cr3", true},
      {u"photo.X3F", true},
      // Only the last extension counts.
      {u"photo.nef.jpg", false}, {u"photo.jpg.nef", true},
      // A dot in a folder name is not an extension; '/' is the only delimiter.
      {u"/pictures.nef/readme", false}, {u"/pictures.nef/", false}, {u"/pictures/photo.nef", true},
      {u"C:\\pictures.nef\\readme", false}, {u"C:\\pictures\\photo.nef", true},
      // Exact comparison, whole extension.
      {u"photo.nef ", false}, {u"photo.", false}, {u"photo", false}, {u"", false}, {u"photo.ne", false},
      {u"photo.neff", false}, {u"photo.n\u0131f", false},
      // A name that is only an extension.
      {u".dng", true}, {u".", false},
      // By name, never by content.
      {u"photo.tif", false}, {u"photo.jpg", false}, {u"photo.tiff", false},
  };
  for (const auto& [name, raw] : cases) EXPECT_EQ(IsRAWFile(name), raw) << vcl::UTF8Encode(name);
}

TEST(RAWFileName, CaseFollowsTheSystemsLowerCasing) {
  // Lower-cased as the system lower-cases. Unicode makes the Kelvin sign a k
  // (so on Linux); Wine's lower-casing leaves it as it is, and the name is
  // then no RAW name.
#ifdef _WIN32
  const bool kelvinIsK = vcl::AnsiLowerCase(u"\u212A") == u"k";
#else
  const bool kelvinIsK = true;
#endif
  EXPECT_EQ(IsRAWFile(u"photo.\u212A25"), kelvinIsK);
  EXPECT_EQ(IsRAWFile(u"photo.\u212Adc"), kelvinIsK);
}
