// UTF-16 conversion at the OS boundary, case mapping and file-name parts.
#include <gtest/gtest.h>

#include "vcl/SysUtils.h"
#include "win32/kernel.h"

using namespace vcl;

TEST(PlatformText, Utf16RoundTripsThroughUtf8) {
  const std::u16string text = u"Bild-\u00e4\u00df-\u6f22\u5b57-\U0001F600.png";
  const std::string utf8 = UTF8Encode(text);
  EXPECT_EQ(utf8, "Bild-\xC3\xA4\xC3\x9F-\xE6\xBC\xA2\xE5\xAD\x97-\xF0\x9F\x98\x80.png");
  EXPECT_EQ(UTF8ToString(utf8), text);
  EXPECT_EQ(UTF8Encode(u""), "");
}

TEST(PlatformText, IllFormedUtf16BecomesReplacementCharacter) {
  // A lone high surrogate, a lone low surrogate, and a high one at the end.
  const std::u16string text{u'a', char16_t(0xD800), u'b', char16_t(0xDC00), u'c', char16_t(0xDBFF)};
  EXPECT_EQ(UTF8Encode(text), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD");
  // Ill-formed UTF-8 going the other way.
  EXPECT_EQ(UTF8ToString("x\xFF" "y"), u"x\uFFFDy");
}

TEST(PlatformText, WideCharToMultiByteSizesAndTerminator) {
  const char16_t* text = u"abc\u00e9";
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 6);
  char buffer[6];
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 6, nullptr, nullptr), 6);
  EXPECT_STREQ(buffer, "abc\xC3\xA9");
  // Too small a buffer fails instead of writing past it.
  char small[3];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, small, 3, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, nullptr, -1, buffer, 6, nullptr, nullptr), 0);
}

TEST(PlatformText, CaseMapping) {
  EXPECT_EQ(UpperCase(u".tga.\u00e9"), u".TGA.\u00e9");  // ASCII letters only
  EXPECT_EQ(AnsiUpperCase(u".tga.\u00e9"), u".TGA.\u00c9");
  EXPECT_EQ(AnsiLowerCase(u".NEF"), u".nef");
  EXPECT_EQ(AnsiLowerCase(u".\u212A25"), u".k25");  // Kelvin sign
  // A mapping that would change the length keeps the length, as the Win32
  // routine must: the sharp s stays one unit.
  EXPECT_EQ(AnsiUpperCase(u"stra\u00dfe").size(), 6u);
}

TEST(PlatformText, ExtractFileExt) {
  struct Case {
    std::u16string_view name, ext;
  };
  const Case cases[] = {
      {u"photo.png", u".png"},         {u"/a/b/photo.tar.gz", u".gz"}, {u"/images.old/photo", u""},
      {u"photo", u""},                 {u"photo.", u"."},              {u".dng", u".dng"},
      {u"/dir/.hidden", u".hidden"},   {u"c:\\x.nef\\y", u".nef\\y"},  {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractFileExt(c.name), c.ext) << UTF8Encode(c.name);
}

TEST(PlatformKernel, LoadLibraryResolvesAndFrees) {
  HMODULE lib = LoadLibraryW(u"libfreeimage.so.3");
  ASSERT_NE(lib, nullptr);
  EXPECT_NE(GetProcAddress(lib, "FreeImage_GetVersion"), nullptr);
  EXPECT_EQ(GetProcAddress(lib, "NoSuchEntryPoint"), nullptr);
  EXPECT_EQ(FreeLibrary(lib), TRUE);
  EXPECT_EQ(LoadLibraryW(u"libkorvane-no-such-library.so"), nullptr);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(FreeLibrary(nullptr), FALSE);
  EXPECT_EQ(GetProcAddress(nullptr, "x"), nullptr);
}

TEST(PlatformKernel, SetErrorModeReturnsPreviousMode) {
  const UINT before = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  EXPECT_EQ(SetErrorMode(before), SEM_NOOPENFILEERRORBOX);
}
