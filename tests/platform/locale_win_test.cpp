// The locale settings as Windows gives them. Wine takes its code page and
// number format from the Unix locale it is started in (LC_ALL): the Wine
// tests run this suite in their prefix as started, and again under
// LC_ALL=cs_CZ.UTF-8 for the Central European settings.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "desktop/ocr_calls.h"
#include "platform/clock.h"
#include "platform/com_apartment.h"
#include "platform/locale.h"

namespace orvik::platform {
namespace {

TEST(WinLocale, CodePageAndDecimalMarkFollowTheUsersLanguage) {
  struct Case {
    const wchar_t* locale;
    std::uint32_t acp;
    std::int32_t mark;
  };
  const Case cases[] = {
      {L"cs-CZ", 1250, ','},
      {L"sk-SK", 1250, ','},
      {L"en-US", 1252, '.'},
      {L"de-DE", 1252, ','},
  };
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  ASSERT_GT(GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH), 0);
  const Case* c = nullptr;
  for (const auto& k : cases)
    if (std::wstring(name) == k.locale) c = &k;
  if (!c) GTEST_SKIP() << "no settings known for this locale";

  // On a thread with COM as the executor's, which the OCR runtime needs.
  std::thread([c] {
    ComApartment com;
    auto port = newOcrPort();
    desk::Ocr ocr(*port);
    desk::Locales locales(localePort(), ocr, systemClock());
    EXPECT_EQ(locales.systemLocale().acp, c->acp);
    EXPECT_EQ(locales.decimalMark(), c->mark);
  }).join();
}

}  // namespace
}  // namespace orvik::platform
