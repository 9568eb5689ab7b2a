/*
 * Pins down how IniFile reads configuration text: one document packed with edge cases is parsed
 * and queried key by key, then malformed text and an unopenable file must give errors.
 */
#include "host/ini.h"

#include <gtest/gtest.h>

namespace rd::host {
namespace {

TEST(IniFile, ValuesCommentsQuotesAndLongLines) {
  const std::string long_value(5000, 'k');
  // The text opens with a UTF-8 byte order mark, which must not hide the comment after it; one
  // line ends in CRLF.
  auto ini = IniFile::Parse(
      "\xEF\xBB\xBF; leading comment\n"
      "top = 1\n"
      "[app]\n"
      "# comment line\n"
      "  JwtSecret =  s3cr#et  \n"
      "Url = http://h/a#b ; trailing comment\n"
      "Quoted = \" keep ; this # too \"\n"
      "Tick = `a=b`\r\n"
      "Empty =\n"
      "Long = " + long_value + "\n"
      "Dup = 1\nDup = 2\n"
      "[ server ]\n"
      "HttpPort=8080\n");
  ASSERT_TRUE(ini.ok()) << ini.status().message();
  EXPECT_EQ(ini->Get("", "top"), "1");
  // A # inside a word belongs to the value, while " ;" in the Url line starts a comment.
  EXPECT_EQ(ini->Get("app", "JwtSecret"), "s3cr#et");
  EXPECT_EQ(ini->Get("app", "Url"), "http://h/a#b");
  EXPECT_EQ(ini->Get("app", "Quoted"), " keep ; this # too ");
  EXPECT_EQ(ini->Get("app", "Tick"), "a=b");
  EXPECT_EQ(ini->Get("app", "Empty"), "");
  EXPECT_EQ(ini->Get("app", "Long"), long_value);
  // The last duplicate wins.
  EXPECT_EQ(ini->Get("app", "Dup"), "2");
  EXPECT_EQ(ini->Get("server", "HttpPort"), "8080");
  EXPECT_EQ(ini->Get("app", "jwtsecret"), std::nullopt) << "keys are case-sensitive";
  // An absent key gives nullopt, unlike a present but empty one, which gives "".
  EXPECT_EQ(ini->Get("comm", "PortName"), std::nullopt);
  EXPECT_FALSE(ini->HasSection("comm"));
}

TEST(IniFile, Malformed) {
  // An unclosed section header, a line without "=", and an empty key.
  for (const char* text : {"[app\nx=1\n", "[app]\njust words\n", "[app]\n = 1\n"}) {
    EXPECT_FALSE(IniFile::Parse(text).ok()) << text;
  }
  auto missing = IniFile::Load("/nonexistent/dir/app.ini");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().message(), "open /nonexistent/dir/app.ini: No such file or directory");
}

}  // namespace
}  // namespace rd::host
