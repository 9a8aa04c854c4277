// Locale services on Linux, answered with ICU.
//
// A Windows locale id becomes an ICU locale name through ICU's own id table; the locale's text
// bytes are in its Windows ANSI code page, chosen from the primary language. Decoding and case
// mapping of single-byte code pages go through 256-entry tables built once per code page; the
// multi-byte pages (932, 936, 949, 950) use an ICU converter.
//
// Sharing: the locale and code-page descriptions are built once under one mutex and never freed
// or changed afterwards, so any thread may read them. ICU collators and converters are not safe
// for concurrent use, so every thread opens its own and keeps them in a thread-local cache keyed
// by locale id; the comparison path takes no lock and, for texts of up to 512 characters,
// allocates nothing.
#include "platform/locale_services.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unorm2.h>
#include <unicode/unum.h>
#include <unicode/ures.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel::platform {
namespace {

// ---------------------------------------------------------------------------------------------
// Code pages

// The Windows ANSI code page of a language id, from its primary language and, where the
// language is written in two scripts, its sublanguage.
int AnsiCodePage(uint16_t languageId) {
  const unsigned primary = languageId & 0x3FFu;
  const unsigned sub = languageId >> 10;
  switch (primary) {
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1B: case 0x1C: case 0x24: case 0x42:
      return 1250;  // Czech, Hungarian, Polish, Romanian, Slovak, Albanian, Slovenian, Turkmen
    case 0x1A:      // Croatian, Serbian, Bosnian: the Cyrillic sublanguages use 1251
      return (sub == 3 || sub == 7 || sub == 8 || sub == 10 || sub == 12) ? 1251 : 1250;
    case 0x02: case 0x19: case 0x22: case 0x23: case 0x28: case 0x2F: case 0x3F: case 0x40:
    case 0x44: case 0x50: case 0x6D: case 0x85:
      return 1251;  // Bulgarian, Russian, Ukrainian, Belarusian, Tajik, Macedonian, Kazakh,
                    // Kyrgyz, Tatar, Mongolian, Bashkir, Sakha
    case 0x2C: case 0x43:  // Azeri, Uzbek: Latin 1254, Cyrillic 1251
      return sub == 2 ? 1251 : 1254;
    case 0x08: return 1253;  // Greek
    case 0x1F: return 1254;  // Turkish
    case 0x0D: return 1255;  // Hebrew
    case 0x01: case 0x20: case 0x29: case 0x80: case 0x8C:
      return 1256;  // Arabic, Urdu, Farsi, Uyghur, Dari
    case 0x25: case 0x26: case 0x27: return 1257;  // Estonian, Latvian, Lithuanian
    case 0x2A: return 1258;  // Vietnamese
    case 0x1E: return 874;   // Thai
    case 0x11: return 932;   // Japanese
    case 0x12: return 949;   // Korean
    case 0x04:  // Chinese: PRC, Singapore and neutral simplified 936; Taiwan, Hong Kong, Macao 950
      return (sub == 0 || sub == 2 || sub == 4) ? 936 : 950;
    default: return 1252;
  }
}

struct CodePage {
  int number = 0;             // 1251
  std::string converterName;  // "windows-1251"
  bool singleByte = false;
  // Single-byte pages only: the character of each byte, and each byte's simple upper and lower
  // case within the page (a byte whose case partner is not in the page maps to itself).
  std::array<UChar, 256> toUnicode{};
  std::array<uint8_t, 256> upper{};
  std::array<uint8_t, 256> lower{};
  std::unordered_map<UChar, uint8_t> fromUnicode;  // the byte of each character of toUnicode
  // Single-byte pages: each byte's half-width form within the page, built on first use.
  mutable std::once_flag halfWidthOnce;
  mutable std::array<uint8_t, 256> halfWidth{};
};

UConverter* OpenConverter(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name.c_str(), &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// Fills the tables of a single-byte page. A byte the page leaves undefined gets a private-use
// character of its own, so that distinct bytes never decode alike.
void BuildSingleByteTables(UConverter* converter, CodePage& page) {
  std::unordered_map<UChar, uint8_t>& fromUnicode = page.fromUnicode;
  for (int b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    UChar out[4];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(converter, out, 4, &byte, 1, &status);
    UChar c = (U_SUCCESS(status) && n == 1 && out[0] != 0xFFFD) ? out[0]
                                                                : static_cast<UChar>(0xF700 + b);
    if (b == 0) c = 0;
    page.toUnicode[b] = c;
    fromUnicode.emplace(c, static_cast<uint8_t>(b));
  }
  for (int b = 0; b < 256; ++b) {
    const UChar c = page.toUnicode[b];
    auto partner = [&](UChar32 mapped) {
      auto it = mapped <= 0xFFFF ? fromUnicode.find(static_cast<UChar>(mapped)) : fromUnicode.end();
      return it == fromUnicode.end() ? static_cast<uint8_t>(b) : it->second;
    };
    page.upper[b] = partner(u_toupper(c));
    page.lower[b] = partner(u_tolower(c));
  }
}

std::unique_ptr<CodePage> MakeCodePage(int number) {
  auto page = std::make_unique<CodePage>();
  page->number = number;
  page->converterName = "windows-" + std::to_string(number);
  UConverter* converter = OpenConverter(page->converterName);
  if (!converter) return nullptr;
  page->singleByte = ucnv_getMaxCharSize(converter) == 1;
  if (page->singleByte) BuildSingleByteTables(converter, *page);
  ucnv_close(converter);
  return page;
}

// ---------------------------------------------------------------------------------------------
// Locale descriptions, shared by all threads

// One locale item as read once from ICU's data (which never changes while the process runs).
struct CachedItem {
  bool ready = false;
  bool found = false;
  std::string value;
};

constexpr uint32_t kItemSlots = 0x50;  // every LocaleItem code is below this

struct LocaleData {
  bool usable = false;       // ICU maps the id to a locale with data, and a collator opens
  std::string icuName;       // "de_DE", "de_DE@collation=phonebook"
  const CodePage* codePage = nullptr;
  std::mutex itemsMutex;     // guards items
  std::array<CachedItem, kItemSlots> items;
};

// The ICU locale of a Windows id, or "" when ICU does not know it. A non-zero sort id counts only
// when ICU maps it to a collation variant of its own; otherwise ICU quietly answers with the
// plain language, which would be a different order than the id asks for.
std::string IcuLocaleName(LocaleId locale) {
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uloc_getLocaleForLCID(locale, name, sizeof name, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return "";
  std::string result(name, static_cast<size_t>(length));
  if (result == "root") return "";
  if ((locale >> 16) != 0 && result.find("@collation=") == std::string::npos) return "";
  return result;
}

bool HasLocaleData(const std::string& icuName) {
  UErrorCode status = U_ZERO_ERROR;
  UResourceBundle* bundle = ures_open(nullptr, icuName.c_str(), &status);
  const bool found = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
  if (bundle) ures_close(bundle);
  if (!found) return false;
  status = U_ZERO_ERROR;
  UCollator* collator = ucol_open(icuName.c_str(), &status);
  if (collator) ucol_close(collator);
  return U_SUCCESS(status);
}

class LocaleRegistry {
 public:
  // The description of a locale id; the pointer stays valid for the life of the process.
  LocaleData* Find(LocaleId locale) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = locales_.find(locale);
    if (it != locales_.end()) return it->second.get();
    auto data = std::make_unique<LocaleData>();
    const uint32_t sortId = locale >> 16;
    if ((locale & 0xFFFFu) != 0 && sortId <= 0xF && (locale >> 20) == 0) {
      data->icuName = IcuLocaleName(locale);
      if (!data->icuName.empty() && HasLocaleData(data->icuName)) {
        data->codePage = FindCodePage(AnsiCodePage(static_cast<uint16_t>(locale & 0xFFFFu)));
        data->usable = data->codePage != nullptr;
      }
    }
    LocaleData* result = data.get();
    locales_.emplace(locale, std::move(data));
    return result;
  }

 private:
  const CodePage* FindCodePage(int number) {
    auto it = codePages_.find(number);
    if (it == codePages_.end()) it = codePages_.emplace(number, MakeCodePage(number)).first;
    return it->second.get();
  }

  std::mutex mutex_;
  std::unordered_map<LocaleId, std::unique_ptr<LocaleData>> locales_;
  std::unordered_map<int, std::unique_ptr<CodePage>> codePages_;
};

LocaleRegistry& Registry() {
  // Never destroyed: threads may still compare texts while static objects are torn down.
  static LocaleRegistry* registry = new LocaleRegistry;
  return *registry;
}

// ---------------------------------------------------------------------------------------------
// Per-thread ICU objects

class ThreadLocale {
 public:
  explicit ThreadLocale(const LocaleData* data) : data_(data) {}
  ~ThreadLocale() {
    for (UCollator* c : collators_)
      if (c) ucol_close(c);
    if (converter_) ucnv_close(converter_);
  }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

  const CodePage& Page() const { return *data_->codePage; }

  // String-sort collator: punctuation and symbols weigh like letters; ignoring case compares to
  // the secondary level (letters and accents, not case); scripts in their default order.
  UCollator* Collator(bool ignoreCase) {
    UCollator*& c = collators_[ignoreCase ? 1 : 0];
    if (!c) {
      UErrorCode status = U_ZERO_ERROR;
      c = ucol_open(data_->icuName.c_str(), &status);
      if (U_FAILURE(status)) return c = nullptr;
      ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
      ucol_setAttribute(c, UCOL_STRENGTH, ignoreCase ? UCOL_SECONDARY : UCOL_TERTIARY, &status);
      // Windows keeps one script order for every locale (Latin before Greek before Cyrillic);
      // ICU would put a locale's own script first.
      const int32_t noReordering = UCOL_REORDER_CODE_NONE;
      ucol_setReorderCodes(c, &noReordering, 1, &status);
      if (U_FAILURE(status)) {
        ucol_close(c);
        c = nullptr;
      }
    }
    return c;
  }

  // Converter of a multi-byte page: decoding substitutes, encoding stops at an unmappable
  // character so that the caller can keep the original bytes.
  UConverter* Converter() {
    if (!converter_) {
      converter_ = OpenConverter(data_->codePage->converterName);
      if (converter_) {
        UErrorCode status = U_ZERO_ERROR;
        ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                              &status);
      }
    }
    return converter_;
  }

 private:
  const LocaleData* data_;
  UCollator* collators_[2] = {nullptr, nullptr};
  UConverter* converter_ = nullptr;
};

struct ThreadCache {
  LocaleId lastId = 0;
  ThreadLocale* last = nullptr;
  std::unordered_map<LocaleId, std::unique_ptr<ThreadLocale>> entries;
};

thread_local ThreadCache threadCache;

// This thread's objects for a usable locale, or nullptr.
ThreadLocale* Lookup(LocaleId locale) {
  ThreadCache& cache = threadCache;
  if (cache.last && cache.lastId == locale) return cache.last;
  auto it = cache.entries.find(locale);
  if (it == cache.entries.end()) {
    const LocaleData* data = Registry().Find(locale);
    if (!data->usable) return nullptr;
    it = cache.entries.emplace(locale, std::make_unique<ThreadLocale>(data)).first;
  }
  cache.lastId = locale;
  cache.last = it->second.get();
  return cache.last;
}

// ---------------------------------------------------------------------------------------------
// Decoding

// Word sort weighs the hyphen and the apostrophe only where two texts are otherwise equal.
bool IsWordMark(UChar c) { return c == u'-' || c == u'\''; }

struct WordMark {
  int32_t position;  // in the decoded text, marks included
  UChar character;
};

// The marks of two texts that are equal without them: the first difference decides, a mark
// earlier in the text weighing more and an apostrophe less than a hyphen; then more marks weigh
// more. -1, 0 or 1, as Windows orders "coop" < "co-op", "a-bc" > "ab-c" and "a'b" < "a-b".
int CompareWordMarks(const std::vector<WordMark>& a, const std::vector<WordMark>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i].position != b[i].position) return a[i].position < b[i].position ? 1 : -1;
    if (a[i].character != b[i].character) return a[i].character < b[i].character ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// UTF-16 text decoded from the locale's code page; short texts stay in the object itself.
class Utf16Text {
 public:
  Utf16Text() = default;
  Utf16Text(const Utf16Text&) = delete;
  Utf16Text& operator=(const Utf16Text&) = delete;

  bool Decode(ThreadLocale& locale, const char* text, int length) {
    if (!text || length < -1) return false;
    const size_t count = length == -1 ? std::strlen(text) : static_cast<size_t>(length);
    const CodePage& page = locale.Page();
    if (page.singleByte) {
      UChar* out = Reserve(count);
      for (size_t i = 0; i < count; ++i) out[i] = page.toUnicode[static_cast<uint8_t>(text[i])];
      size_ = static_cast<int32_t>(count);
      return true;
    }
    UConverter* converter = locale.Converter();
    if (!converter) return false;
    UErrorCode status = U_ZERO_ERROR;
    UChar* out = Reserve(count);  // a multi-byte page never decodes to more units than bytes
    size_ = ucnv_toUChars(converter, out, static_cast<int32_t>(count + 1), text,
                          static_cast<int32_t>(count), &status);
    return U_SUCCESS(status);
  }

  const UChar* Data() const { return data_; }
  int32_t Size() const { return size_; }

  bool HasWordMarks() const { return std::any_of(data_, data_ + size_, IsWordMark); }
  // Removes the hyphens and apostrophes, appending each with its place in the decoded text.
  void TakeWordMarks(std::vector<WordMark>& marks) {
    int32_t kept = 0;
    for (int32_t i = 0; i < size_; ++i) {
      if (IsWordMark(data_[i])) {
        marks.push_back({i, data_[i]});
      } else {
        data_[kept++] = data_[i];
      }
    }
    size_ = kept;
  }

 private:
  UChar* Reserve(size_t count) {
    if (count + 1 <= kLocalCapacity) return data_ = local_;
    heap_.resize(count + 1);
    return data_ = heap_.data();
  }

  static constexpr size_t kLocalCapacity = 513;
  UChar local_[kLocalCapacity];
  std::vector<UChar> heap_;
  UChar* data_ = local_;
  int32_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Case mapping

// Bytes written into a caller's buffer of fixed size.
class ByteSink {
 public:
  ByteSink(char* dest, int capacity) : dest_(dest), capacity_(capacity) {}
  void Append(const char* bytes, size_t count) {
    if (count > static_cast<size_t>(capacity_ - size_)) {
      overflow_ = true;
      return;
    }
    std::memcpy(dest_ + size_, bytes, count);
    size_ += static_cast<int>(count);
  }
  // The number of bytes written, or 0 when they did not fit.
  int Result() const { return overflow_ ? 0 : size_; }

 private:
  char* dest_;
  int capacity_;
  int size_ = 0;
  bool overflow_ = false;
};

// A lead byte of a double-byte page (932, 936, 949, 950): it and the next byte are one character.
bool IsLeadByte(int codePage, unsigned char byte) {
  if (codePage == 932) return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
  return byte >= 0x81 && byte <= 0xFE;
}

// Multi-byte pages, character by character: an ASCII byte becomes ascii(byte); any other
// character c is replaced by the UTF-16 units that wide(c, units) writes, 0 of them meaning
// unchanged. A character that does not decode, or whose replacement the page cannot hold, keeps
// its bytes; without a converter every character but ASCII keeps them.
template <typename AsciiMap, typename WideMap>
void MapMultiByte(ThreadLocale& locale, const char* source, size_t length, ByteSink& sink,
                  AsciiMap ascii, WideMap wide) {
  UConverter* converter = locale.Converter();
  const char* p = source;
  const char* end = source + length;
  if (converter) ucnv_resetToUnicode(converter);
  while (p < end) {
    const unsigned char byte = static_cast<unsigned char>(*p);
    const char* start = p;
    if (byte < 0x80) {
      const char c = ascii(static_cast<char>(byte));
      sink.Append(&c, 1);
      ++p;
      continue;
    }
    if (!converter) {
      p += IsLeadByte(locale.Page().number, byte) && end - p > 1 ? 2 : 1;
      sink.Append(start, static_cast<size_t>(p - start));
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UChar32 c = ucnv_getNextUChar(converter, &p, end, &status);
    if (p == start) p = start + 1;
    UChar units[4];
    int32_t unitCount = 0;
    if (U_FAILURE(status))
      ucnv_resetToUnicode(converter);
    else
      unitCount = wide(c, units);
    char encoded[16];
    status = U_ZERO_ERROR;
    const int32_t n = unitCount > 0 ? ucnv_fromUChars(converter, encoded, sizeof encoded, units,
                                                      unitCount, &status)
                                    : 0;
    if (n > 0 && U_SUCCESS(status))
      sink.Append(encoded, static_cast<size_t>(n));
    else
      sink.Append(start, static_cast<size_t>(p - start));
  }
}

void MapMultiByteCase(ThreadLocale& locale, bool upper, const char* source, size_t length,
                      ByteSink& sink) {
  auto ascii = [upper](char c) {
    if (upper && c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') return static_cast<char>(c + 32);
    return c;
  };
  auto wide = [upper](UChar32 c, UChar* units) {
    const UChar32 mapped = upper ? u_toupper(c) : u_tolower(c);
    int32_t count = 0;
    if (mapped != c) U16_APPEND_UNSAFE(units, count, mapped);
    return count;
  };
  MapMultiByte(locale, source, length, sink, ascii, wide);
}

// ---------------------------------------------------------------------------------------------
// Half-width mapping

// The half-width form of every character that has one. Full-width forms (Unicode decomposition
// type "wide": Latin letters, digits and signs at U+FF01.., the ideographic space) decompose to
// theirs. Half-width forms (type "narrow": katakana, Hangul letters, CJK punctuation at
// U+FF61..U+FFEE) decompose to the full-width character they stand for, which gives the reverse
// table. A voiced katakana becomes its base letter's half-width form and the half-width voicing
// mark, as the Windows mapping does. Built once; read-only afterwards.
class HalfWidthTable {
 public:
  HalfWidthTable() {
    UErrorCode status = U_ZERO_ERROR;
    nfkc_ = unorm2_getNFKCInstance(&status);
    if (U_FAILURE(status)) nfkc_ = nullptr;
    status = U_ZERO_ERROR;
    nfc_ = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status)) nfc_ = nullptr;
    if (!nfkc_) return;
    for (UChar32 c = 0xFF61; c <= 0xFFEE; ++c) {
      UChar32 full = 0;
      if (u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_NARROW &&
          SingleDecomposition(nfkc_, c, full))
        narrowOf_.emplace(full, c);
    }
  }

  // Writes the half-width form of c (one or two characters) to out and returns the count.
  int Map(UChar32 c, UChar32 out[2]) const {
    UChar32 mapped = 0;
    if (nfkc_ && u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_WIDE &&
        SingleDecomposition(nfkc_, c, mapped)) {
      out[0] = mapped;
      return 1;
    }
    auto it = narrowOf_.find(c);
    if (it != narrowOf_.end()) {
      out[0] = it->second;
      return 1;
    }
    UChar32 base = 0;
    UChar32 mark = 0;
    if (PairDecomposition(c, base, mark)) {
      auto b = narrowOf_.find(base);
      auto m = narrowOf_.find(mark);
      if (b != narrowOf_.end() && m != narrowOf_.end()) {
        out[0] = b->second;
        out[1] = m->second;
        return 2;
      }
    }
    out[0] = c;
    return 1;
  }

 private:
  static bool SingleDecomposition(const UNormalizer2* normalizer, UChar32 c, UChar32& result) {
    UChar units[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = unorm2_getRawDecomposition(normalizer, c, units, 8, &status);
    if (U_FAILURE(status) || n <= 0) return false;
    int32_t i = 0;
    U16_NEXT(units, i, n, result);
    return i == n;
  }

  // A canonical decomposition into a base letter and a katakana voicing mark.
  bool PairDecomposition(UChar32 c, UChar32& base, UChar32& mark) const {
    if (!nfc_) return false;
    UChar units[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = unorm2_getRawDecomposition(nfc_, c, units, 8, &status);
    if (U_FAILURE(status) || n != 2) return false;
    base = units[0];
    mark = units[1];
    return mark == 0x3099 || mark == 0x309A;
  }

  const UNormalizer2* nfkc_ = nullptr;
  const UNormalizer2* nfc_ = nullptr;
  std::unordered_map<UChar32, UChar32> narrowOf_;  // full-width character -> half-width form
};

const HalfWidthTable& HalfWidth() {
  static const HalfWidthTable* table = new HalfWidthTable;  // never destroyed, like the registry
  return *table;
}

// The byte of a single-byte page that decodes to c, or -1.
int ByteOf(const CodePage& page, UChar32 c) {
  for (int b = 1; b < 256; ++b)
    if (page.toUnicode[b] == c) return b;
  return -1;
}

// Each byte's half-width byte within the page: itself when it has no half-width form there.
const std::array<uint8_t, 256>& HalfWidthBytes(const CodePage& page) {
  std::call_once(page.halfWidthOnce, [&page] {
    const HalfWidthTable& table = HalfWidth();
    for (int b = 0; b < 256; ++b) {
      page.halfWidth[size_t(b)] = static_cast<uint8_t>(b);
      UChar32 mapped[2];
      if (table.Map(page.toUnicode[size_t(b)], mapped) == 1 &&
          mapped[0] != page.toUnicode[size_t(b)]) {
        const int narrow = ByteOf(page, mapped[0]);
        if (narrow >= 0) page.halfWidth[size_t(b)] = static_cast<uint8_t>(narrow);
      }
    }
  });
  return page.halfWidth;
}

void MapSingleByteHalfWidth(const CodePage& page, bool upper, const char* source, size_t count,
                            char* dest) {
  const std::array<uint8_t, 256>& narrow = HalfWidthBytes(page);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = narrow[static_cast<uint8_t>(source[i])];
    dest[i] = static_cast<char>(upper ? page.upper[byte] : byte);
  }
}

void MapMultiByteHalfWidth(ThreadLocale& locale, bool upper, const char* source, size_t length,
                           ByteSink& sink) {
  const HalfWidthTable& table = HalfWidth();
  auto ascii = [upper](char c) {
    return upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  };
  auto wide = [upper, &table](UChar32 c, UChar* units) {
    UChar32 mapped[2];
    const int count = table.Map(c, mapped);
    int32_t unitCount = 0;
    bool changed = false;
    for (int k = 0; k < count; ++k) {
      const UChar32 m = upper ? u_toupper(mapped[k]) : mapped[k];
      changed = changed || m != c;
      U16_APPEND_UNSAFE(units, unitCount, m);
    }
    return changed ? unitCount : 0;
  };
  MapMultiByte(locale, source, length, sink, ascii, wide);
}

// ---------------------------------------------------------------------------------------------
// Locale items

using UText16 = std::u16string;

UText16 ToText(const UChar* text, int32_t length) {
  return UText16(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
}

// Encodes text into the page; an unmappable space becomes a no-break space or a blank, an
// unmappable format mark (direction marks) is left out, anything else unmappable becomes "?".
std::string Encode(const CodePage& page, const UText16& text) {
  UConverter* converter = OpenConverter(page.converterName);
  if (!converter) return "";
  UErrorCode status = U_ZERO_ERROR;
  ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  auto encodeOne = [&](UChar32 c, std::string& out) {
    UChar units[2];
    int32_t unitCount = 0;
    U16_APPEND_UNSAFE(units, unitCount, c);
    char bytes[8];
    UErrorCode st = U_ZERO_ERROR;
    int32_t n = ucnv_fromUChars(converter, bytes, sizeof bytes, units, unitCount, &st);
    if (U_FAILURE(st) || n <= 0) return false;
    out.append(bytes, static_cast<size_t>(n));
    return true;
  };
  std::string out;
  const UChar* units = reinterpret_cast<const UChar*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U16_NEXT(units, i, length, c);
    if (encodeOne(c, out)) continue;
    const int8_t type = u_charType(c);
    if (type == U_SPACE_SEPARATOR) {
      if (!encodeOne(0xA0, out)) out += ' ';
    } else if (type != U_FORMAT_CHAR) {
      out += '?';
    }
  }
  ucnv_close(converter);
  return out;
}

// Number symbols and patterns, with Latin digits as Windows uses them.
class NumberFormat {
 public:
  NumberFormat(const std::string& icuName, UNumberFormatStyle style) {
    char name[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    std::snprintf(name, sizeof name, "%s", icuName.c_str());
    uloc_setKeywordValue("numbers", "latn", name, sizeof name, &status);
    const char* locale = U_SUCCESS(status) ? name : icuName.c_str();
    status = U_ZERO_ERROR;
    format_ = unum_open(style, nullptr, 0, locale, nullptr, &status);
    if (U_FAILURE(status)) format_ = nullptr;
  }
  ~NumberFormat() {
    if (format_) unum_close(format_);
  }
  NumberFormat(const NumberFormat&) = delete;
  NumberFormat& operator=(const NumberFormat&) = delete;

  bool Symbol(UNumberFormatSymbol symbol, UText16& value) const {
    if (!format_) return false;
    UChar buffer[64];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = unum_getSymbol(format_, symbol, buffer, 64, &status);
    if (U_FAILURE(status) || n > 64) return false;
    value = ToText(buffer, n);
    return true;
  }
  bool Pattern(UText16& value) const {
    if (!format_) return false;
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = unum_toPattern(format_, false, buffer, 256, &status);
    if (U_FAILURE(status) || n > 256) return false;
    value = ToText(buffer, n);
    return true;
  }
  int Attribute(UNumberFormatAttribute attribute) const {
    return format_ ? unum_getAttribute(format_, attribute) : -1;
  }

 private:
  UNumberFormat* format_ = nullptr;
};

class DateFormat {
 public:
  DateFormat(const std::string& icuName, UDateFormatStyle timeStyle, UDateFormatStyle dateStyle) {
    UErrorCode status = U_ZERO_ERROR;
    format_ = udat_open(timeStyle, dateStyle, icuName.c_str(), nullptr, 0, nullptr, 0, &status);
    if (U_FAILURE(status)) format_ = nullptr;
  }
  ~DateFormat() {
    if (format_) udat_close(format_);
  }
  DateFormat(const DateFormat&) = delete;
  DateFormat& operator=(const DateFormat&) = delete;

  bool Pattern(UText16& value) const {
    if (!format_) return false;
    UChar buffer[256];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_toPattern(format_, false, buffer, 256, &status);
    if (U_FAILURE(status) || n > 256) return false;
    value = ToText(buffer, n);
    return true;
  }
  bool Symbol(UDateFormatSymbolType type, int index, UText16& value) const {
    if (!format_) return false;
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = udat_getSymbols(format_, type, index, buffer, 128, &status);
    if (U_FAILURE(status) || n > 128) return false;
    value = ToText(buffer, n);
    return true;
  }

 private:
  UDateFormat* format_ = nullptr;
};

// One piece of an ICU date or number pattern: a field (a run of one pattern letter) or literal
// text (quoted or not).
struct PatternPiece {
  bool field = false;
  char16_t letter = 0;
  size_t count = 0;
  UText16 text;  // literal text, quotes resolved
};

bool IsPatternLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

std::vector<PatternPiece> SplitDatePattern(const UText16& pattern) {
  std::vector<PatternPiece> pieces;
  auto literal = [&]() -> UText16& {
    if (pieces.empty() || pieces.back().field) pieces.emplace_back();
    return pieces.back().text;
  };
  for (size_t i = 0; i < pattern.size();) {
    const char16_t c = pattern[i];
    if (u_charType(c) == U_FORMAT_CHAR) {  // direction marks have no place in a picture
      ++i;
      continue;
    }
    if (c == u'\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
        literal() += u'\'';
        i += 2;
        continue;
      }
      UText16& text = literal();
      for (++i; i < pattern.size(); ++i) {
        if (u_charType(pattern[i]) == U_FORMAT_CHAR) {
          continue;
        } else if (pattern[i] != u'\'') {
          text += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == u'\'') {
          text += u'\'';
          ++i;
        } else {
          break;
        }
      }
      ++i;  // closing quote
    } else if (IsPatternLetter(c)) {
      size_t j = i;
      while (j < pattern.size() && pattern[j] == c) ++j;
      PatternPiece piece;
      piece.field = true;
      piece.letter = c;
      piece.count = j - i;
      pieces.push_back(std::move(piece));
      i = j;
    } else {
      literal() += c;
      ++i;
    }
  }
  return pieces;
}

// The Windows picture of one date field, or "" for a field the picture cannot express (era,
// numeric weekday, cyclic year and the rest), which is then dropped.
UText16 WindowsDateField(const PatternPiece& piece, bool shortDate) {
  switch (piece.letter) {
    case u'y': case u'Y': case u'u':
      return piece.count == 2 && !shortDate ? u"yy" : u"yyyy";
    case u'M': case u'L':
      if (piece.count >= 5) return u"MMM";
      return UText16(piece.count, u'M');
    case u'd':
      return piece.count == 1 ? u"d" : u"dd";
    case u'E':
      return piece.count == 4 ? u"dddd" : u"ddd";
    case u'c': case u'e':
      if (piece.count < 3) return u"";
      return piece.count == 4 ? u"dddd" : u"ddd";
    default:
      return u"";
  }
}

bool NeedsQuotes(const UText16& text) {
  for (char16_t c : text)
    if (c == u'\'' || u_isalpha(c)) return true;
  return false;
}

// Turns an ICU date pattern into a Windows date picture. Short dates always show four-digit
// years, as Windows' own short dates do. A dropped field takes a neighbouring literal with it.
UText16 WindowsDatePicture(const UText16& pattern, bool shortDate) {
  std::vector<PatternPiece> pieces = SplitDatePattern(pattern);
  for (PatternPiece& piece : pieces)
    if (piece.field) piece.text = WindowsDateField(piece, shortDate);
  std::vector<PatternPiece> kept;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].field || !pieces[i].text.empty()) {
      kept.push_back(pieces[i]);
      continue;
    }
    if (i + 1 < pieces.size() && !pieces[i + 1].field && !kept.empty())
      ++i;  // drop the literal after it
    else if (!kept.empty() && !kept.back().field)
      kept.pop_back();  // drop the literal before it
  }
  UText16 picture;
  for (const PatternPiece& piece : kept) {
    if (piece.field || !NeedsQuotes(piece.text)) {
      picture += piece.text;
      continue;
    }
    picture += u'\'';
    for (char16_t c : piece.text) {
      if (c == u'\'') picture += u'\'';
      picture += c;
    }
    picture += u'\'';
  }
  while (!picture.empty() && (picture.back() == u' ' || picture.back() == u',')) picture.pop_back();
  while (!picture.empty() && (picture.front() == u' ' || picture.front() == u','))
    picture.erase(0, 1);
  return picture;
}

bool IsHourLetter(char16_t c) { return c == u'h' || c == u'H' || c == u'k' || c == u'K'; }

// The first character of the literal after piece i, skipping blanks unless the literal holds
// nothing else. "" when a field follows directly.
UText16 SeparatorAfter(const std::vector<PatternPiece>& pieces, size_t i) {
  if (i + 1 >= pieces.size() || pieces[i + 1].field) return u"";
  const UText16& text = pieces[i + 1].text;
  const size_t visible = text.find_first_not_of(u" \u00A0\u202F");
  if (visible != UText16::npos) return text.substr(visible, 1);
  return text.substr(0, 1);
}

// The date separator of a date pattern (the literal between its first two fields) or the time
// separator of a time pattern (the literal after its hour field).
UText16 PatternSeparator(const UText16& pattern, bool timePattern) {
  const std::vector<PatternPiece> pieces = SplitDatePattern(pattern);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].field && (!timePattern || IsHourLetter(pieces[i].letter)))
      return SeparatorAfter(pieces, i);
  }
  return u"";
}

// The hour field of a time pattern: its letter and run length, or letter 0.
PatternPiece HourField(const UText16& pattern) {
  for (const PatternPiece& piece : SplitDatePattern(pattern)) {
    if (piece.field && IsHourLetter(piece.letter)) return piece;
  }
  return PatternPiece{};
}

// A currency pattern as a token string: "S" the symbol, "N" the number, " " a gap, "-" the
// minus sign, "(" and ")" brackets. Quoted text and direction marks are left out.
std::string CurrencyTokens(const UText16& pattern) {
  std::string tokens;
  auto add = [&](char token) {
    if (tokens.empty() || tokens.back() != token || token == '-') tokens += token;
  };
  bool quoted = false;
  for (char16_t c : pattern) {
    if (c == u'\'') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    if (c == u'\u00A4') add('S');
    else if (c == u'#' || c == u',' || c == u'.' || c == u'@' || (c >= u'0' && c <= u'9')) add('N');
    else if (c == u'-' || c == u'(' || c == u')') add(static_cast<char>(c));
    else if (c == u' ' || u_charType(c) == U_SPACE_SEPARATOR) add(' ');
  }
  while (!tokens.empty() && tokens.front() == ' ') tokens.erase(0, 1);
  while (!tokens.empty() && tokens.back() == ' ') tokens.pop_back();
  return tokens;
}

// LOCALE_ICURRENCY and LOCALE_INEGCURR from the locale's currency pattern.
void CurrencyFormats(const UText16& pattern, int& positive, int& negative) {
  const size_t semicolon = pattern.find(u';');
  const UText16 positivePattern = pattern.substr(0, semicolon);
  const UText16 negativePattern =
      semicolon == UText16::npos ? u"-" + positivePattern : pattern.substr(semicolon + 1);
  static const char* const kPositive[] = {"SN", "NS", "S N", "N S"};
  static const char* const kNegative[] = {"(SN)", "-SN",  "S-N",  "SN-",  "(NS)", "-NS",
                                          "N-S",  "NS-",  "-N S", "-S N", "N S-", "S N-",
                                          "S -N", "N- S", "(S N)", "(N S)"};
  const std::string pos = CurrencyTokens(positivePattern);
  const std::string neg = CurrencyTokens(negativePattern);
  positive = 0;
  for (int i = 0; i < 4; ++i)
    if (pos == kPositive[i]) positive = i;
  static const int kNegativeOfPositive[] = {1, 5, 9, 8};
  negative = kNegativeOfPositive[positive];
  for (int i = 0; i < 16; ++i)
    if (neg == kNegative[i]) negative = i;
}

UText16 DecimalText(int number) {
  UText16 text;
  for (char c : std::to_string(number)) text += static_cast<char16_t>(c);
  return text;
}

bool NumberItem(const LocaleData& data, LocaleItem item, UText16& value) {
  NumberFormat decimal(data.icuName, UNUM_DECIMAL);
  NumberFormat currency(data.icuName, UNUM_CURRENCY);
  switch (item) {
    case LocaleItem::DecimalSeparator:
      return decimal.Symbol(UNUM_DECIMAL_SEPARATOR_SYMBOL, value);
    case LocaleItem::ThousandSeparator:
      return decimal.Symbol(UNUM_GROUPING_SEPARATOR_SYMBOL, value);
    case LocaleItem::CurrencySymbol:
      return currency.Symbol(UNUM_CURRENCY_SYMBOL, value);
    case LocaleItem::CurrencyDigits: {
      const int digits = currency.Attribute(UNUM_FRACTION_DIGITS);
      if (digits < 0) return false;
      value = DecimalText(digits);
      return true;
    }
    default: {
      UText16 pattern;
      if (!currency.Pattern(pattern)) return false;
      int positive = 0;
      int negative = 0;
      CurrencyFormats(pattern, positive, negative);
      value = DecimalText(item == LocaleItem::CurrencyFormat ? positive : negative);
      return true;
    }
  }
}

bool DateItem(const LocaleData& data, LocaleItem item, UText16& value) {
  const uint32_t code = static_cast<uint32_t>(item);
  auto inRange = [code](LocaleItem first, uint32_t count) {
    return code >= static_cast<uint32_t>(first) && code < static_cast<uint32_t>(first) + count;
  };
  if (item == LocaleItem::ShortDate || item == LocaleItem::LongDate ||
      item == LocaleItem::DateSeparator) {
    const bool shortDate = item != LocaleItem::LongDate;
    DateFormat format(data.icuName, UDAT_NONE, shortDate ? UDAT_SHORT : UDAT_FULL);
    UText16 pattern;
    if (!format.Pattern(pattern)) return false;
    value = item == LocaleItem::DateSeparator ? PatternSeparator(pattern, false)
                                              : WindowsDatePicture(pattern, shortDate);
    return !value.empty();
  }
  DateFormat time(data.icuName, UDAT_SHORT, UDAT_NONE);
  if (item == LocaleItem::TimeSeparator || item == LocaleItem::TimeFormat24 ||
      item == LocaleItem::TimeLeadingZero) {
    UText16 pattern;
    if (!time.Pattern(pattern)) return false;
    if (item == LocaleItem::TimeSeparator) {
      value = PatternSeparator(pattern, true);
      return !value.empty();
    }
    const PatternPiece hour = HourField(pattern);
    if (hour.letter == 0) return false;
    const bool flag = item == LocaleItem::TimeFormat24 ? (hour.letter == u'H' || hour.letter == u'k')
                                                       : hour.count >= 2;
    value = flag ? u"1" : u"0";
    return true;
  }
  if (item == LocaleItem::AMDesignator || item == LocaleItem::PMDesignator)
    return time.Symbol(UDAT_AM_PMS, item == LocaleItem::AMDesignator ? 0 : 1, value);
  // Month and day names in their standalone (nominative) form, as Windows lists them. ICU counts
  // weekdays from Sunday = 1; Windows from Monday = 1.
  if (inRange(LocaleItem::MonthName1, 12))
    return time.Symbol(UDAT_STANDALONE_MONTHS, static_cast<int>(code - 0x38), value);
  if (inRange(LocaleItem::AbbrevMonthName1, 12))
    return time.Symbol(UDAT_STANDALONE_SHORT_MONTHS, static_cast<int>(code - 0x44), value);
  if (inRange(LocaleItem::DayName1, 7))
    return time.Symbol(UDAT_STANDALONE_WEEKDAYS, static_cast<int>((code - 0x2A + 1) % 7 + 1),
                       value);
  if (inRange(LocaleItem::AbbrevDayName1, 7))
    return time.Symbol(UDAT_STANDALONE_SHORT_WEEKDAYS,
                       static_cast<int>((code - 0x31 + 1) % 7 + 1), value);
  return false;
}

// Reads an item from ICU and encodes it into the locale's code page.
bool ReadLocaleItem(const LocaleData& data, LocaleItem item, std::string& value) {
  UText16 text;
  bool found = false;
  switch (item) {
    case LocaleItem::DecimalSeparator:
    case LocaleItem::ThousandSeparator:
    case LocaleItem::CurrencySymbol:
    case LocaleItem::CurrencyDigits:
    case LocaleItem::CurrencyFormat:
    case LocaleItem::NegativeCurrencyFormat:
      found = NumberItem(data, item, text);
      break;
    default:
      found = DateItem(data, item, text);
      break;
  }
  if (found) value = Encode(*data.codePage, text);
  return found;
}

}  // namespace

bool IsLocaleInstalled(LocaleId locale) { return Registry().Find(locale)->usable; }

bool GetLocaleItem(LocaleId locale, LocaleItem item, std::string& value) {
  LocaleData* data = Registry().Find(locale);
  const uint32_t code = static_cast<uint32_t>(item);
  if (!data->usable || code >= kItemSlots) return false;
  CachedItem& cached = data->items[code];
  {
    std::lock_guard<std::mutex> lock(data->itemsMutex);
    if (cached.ready) {
      if (cached.found) value = cached.value;
      return cached.found;
    }
  }
  std::string text;
  const bool found = ReadLocaleItem(*data, item, text);
  std::lock_guard<std::mutex> lock(data->itemsMutex);
  if (!cached.ready) {
    cached.ready = true;
    cached.found = found;
    cached.value = std::move(text);
  }
  if (cached.found) value = cached.value;
  return cached.found;
}

namespace {

// The locale's collator and both texts decoded for it; false (the comparison answers 0, failure)
// when the locale, its collator or a text's code page is not usable.
bool PrepareComparison(LocaleId locale, bool ignoreCase, const char* a, int aLength,
                       const char* b, int bLength, UCollator*& collator, Utf16Text& left,
                       Utf16Text& right) {
  ThreadLocale* entry = Lookup(locale);
  if (!entry) return false;
  collator = entry->Collator(ignoreCase);
  return collator && left.Decode(*entry, a, aLength) && right.Decode(*entry, b, bLength);
}

// 1, 2 or 3 for less, equal or greater, as the comparison functions answer.
int Collate(UCollator* collator, const Utf16Text& left, const Utf16Text& right) {
  return static_cast<int>(
             ucol_strcoll(collator, left.Data(), left.Size(), right.Data(), right.Size())) +
         2;
}

}  // namespace

int CompareLocaleString(LocaleId locale, bool ignoreCase, const char* a, int aLength,
                        const char* b, int bLength) {
  UCollator* collator = nullptr;
  Utf16Text left;
  Utf16Text right;
  if (!PrepareComparison(locale, ignoreCase, a, aLength, b, bLength, collator, left, right))
    return 0;
  return Collate(collator, left, right);
}

int CompareLocaleWords(LocaleId locale, bool ignoreCase, const char* a, int aLength,
                       const char* b, int bLength) {
  UCollator* collator = nullptr;
  Utf16Text left;
  Utf16Text right;
  if (!PrepareComparison(locale, ignoreCase, a, aLength, b, bLength, collator, left, right))
    return 0;
  if (!left.HasWordMarks() && !right.HasWordMarks()) return Collate(collator, left, right);
  std::vector<WordMark> leftMarks;
  std::vector<WordMark> rightMarks;
  left.TakeWordMarks(leftMarks);
  right.TakeWordMarks(rightMarks);
  const int order = Collate(collator, left, right);
  return order != 2 ? order : CompareWordMarks(leftMarks, rightMarks) + 2;
}

int MapLocaleCase(LocaleId locale, bool upper, const char* source, int length, char* dest,
                  int destSize) {
  ThreadLocale* entry = Lookup(locale);
  if (!entry || !source || !dest || length < -1 || destSize <= 0) return 0;
  // Like LCMapStringA, a NUL-terminated source maps its NUL too.
  const size_t count = length == -1 ? std::strlen(source) + 1 : static_cast<size_t>(length);
  if (count == 0) return 0;
  ByteSink sink(dest, destSize);
  const CodePage& page = entry->Page();
  if (!page.singleByte) {
    MapMultiByteCase(*entry, upper, source, count, sink);
    return sink.Result();
  }
  if (count > static_cast<size_t>(destSize)) return 0;
  const std::array<uint8_t, 256>& table = upper ? page.upper : page.lower;
  for (size_t i = 0; i < count; ++i)
    dest[i] = static_cast<char>(table[static_cast<uint8_t>(source[i])]);
  return static_cast<int>(count);
}

int MapLocaleHalfWidth(LocaleId locale, bool upper, const char* source, int length, char* dest,
                       int destSize) {
  ThreadLocale* entry = Lookup(locale);
  if (!entry || !source || !dest || length < -1 || destSize <= 0) return 0;
  const size_t count = length == -1 ? std::strlen(source) + 1 : static_cast<size_t>(length);
  if (count == 0) return 0;
  const CodePage& page = entry->Page();
  if (!page.singleByte) {
    ByteSink sink(dest, destSize);
    MapMultiByteHalfWidth(*entry, upper, source, count, sink);
    return sink.Result();
  }
  if (count > static_cast<size_t>(destSize)) return 0;
  MapSingleByteHalfWidth(page, upper, source, count, dest);
  return static_cast<int>(count);
}

namespace {

// Appends the code-page bytes of one character; false when the page has none for it.
bool EncodeCharacter(const CodePage& page, UConverter* converter, UChar32 c, std::string& out) {
  if (page.singleByte) {
    if (c > 0xFFFF) return false;
    const auto it = page.fromUnicode.find(static_cast<UChar>(c));
    if (it == page.fromUnicode.end()) return false;
    out += static_cast<char>(it->second);
    return true;
  }
  UChar units[2];
  int32_t unitCount = 0;
  U16_APPEND_UNSAFE(units, unitCount, c);
  char bytes[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = ucnv_fromUChars(converter, bytes, sizeof bytes, units, unitCount, &status);
  if (U_FAILURE(status) || n <= 0) return false;
  out.append(bytes, static_cast<size_t>(n));
  return true;
}

void AppendUtf8(UChar32 c, std::string& out) {
  uint8_t bytes[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(bytes, n, c);
  out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
}

}  // namespace

bool Utf8ToCodePage(LocaleId locale, const std::string& utf8, std::string& out, size_t& badAt) {
  badAt = 0;
  out.clear();
  ThreadLocale* entry = Lookup(locale);
  if (!entry) return false;
  const CodePage& page = entry->Page();
  UConverter* converter = page.singleByte ? nullptr : entry->Converter();
  if (!page.singleByte && !converter) return false;
  const uint8_t* text = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(text, i, length, c);
    if (c < 0 || !EncodeCharacter(page, converter, c, out)) {
      badAt = static_cast<size_t>(start);
      return false;
    }
  }
  return true;
}

bool CodePageToUtf8(LocaleId locale, const std::string& bytes, std::string& out) {
  out.clear();
  ThreadLocale* entry = Lookup(locale);
  if (!entry) return false;
  const CodePage& page = entry->Page();
  if (page.singleByte) {
    for (char b : bytes) AppendUtf8(page.toUnicode[static_cast<uint8_t>(b)], out);
    return true;
  }
  Utf16Text wide;
  if (!wide.Decode(*entry, bytes.data(), static_cast<int>(bytes.size()))) return false;
  const UChar* units = wide.Data();
  for (int32_t i = 0; i < wide.Size();) {
    UChar32 c;
    U16_NEXT(units, i, wide.Size(), c);
    AppendUtf8(c, out);
  }
  return true;
}

}  // namespace korvel::platform
