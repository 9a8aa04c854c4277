// FormatFloat and FormatCurr: a picture format applied to a decimal digit string.
#include "platform/rtl/number_format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/rtl/decimal_number.h"

namespace korvel {

namespace {

using detail::DecimalNumber;

// A section becomes a token sequence: literal text, integer or fraction digit placeholders, the
// first decimal point, and at most one exponent marker.
enum class TokenKind { Literal, IntDigit, FracDigit, Point, Exponent };

struct Token {
  TokenKind kind;
  std::string text;       // Literal: the text; Exponent: the letter and the sign character
  int index = 0;          // IntDigit/FracDigit: position among the placeholders of its part
  int exponentDigits = 0; // Exponent: minimum digit count
};

// One parsed section of a picture format.
struct Section {
  std::vector<Token> tokens;
  int intCount = 0;   // placeholders before the decimal point
  int fracCount = 0;  // placeholders after it
  // For example, "#,##0" has four integer placeholders with its first "0" at position 3, so minInt
  // = 4 - 3 = 1.
  int minInt = 0;     // integer digits always shown (from the first "0")
  int minFrac = 0;    // decimals always shown (up to the last "0")
  bool grouping = false;
  bool scientific = false;

  // A literal-only section such as "'zero'" shows no number, so it gets no rounding and no
  // automatic "-".
  bool ShowsNumber() const { return intCount + fracCount > 0; }
};

// The sections of a format, split at ";" outside quotes; at most three.
std::vector<std::string> SplitSections(const std::string& format) {
  // The vector starts with one empty section, so a format without ";" yields one element. Quote
  // characters are copied into the section text so that ParseSection can find the quoted literals
  // again.
  std::vector<std::string> sections(1);
  char quote = 0;
  for (char c : format) {
    if (quote != 0) {
      // Only the quote character that opened a quote closes it; the other kind is copied as text
      // inside it.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';') {
      // A third ";" ends the split and drops the rest of the format, so "0;-0;z;ignored" gives
      // three sections.
      if (sections.size() == 3) break;
      sections.emplace_back();
      continue;
    }
    sections.back() += c;
  }
  return sections;
}

// Adjacent literal characters are merged into one token, and Render appends the merged text as it
// stands.
void AddLiteral(Section& section, const std::string& text) {
  if (!section.tokens.empty() && section.tokens.back().kind == TokenKind::Literal) {
    section.tokens.back().text += text;
  } else {
    section.tokens.push_back(Token{TokenKind::Literal, text});
  }
}

// firstIntZero is set only by the first "0" before the point, while lastFracZero is overwritten by
// each "0" after it and so ends at the last one. For "#0.0#": intCount 2 and firstIntZero 1 give
// minInt 1; fracCount 2 and lastFracZero 0 give minFrac 1.
void AddPlaceholder(Section& section, char c, bool afterPoint, int& firstIntZero,
                    int& lastFracZero) {
  if (afterPoint) {
    if (c == '0') lastFracZero = section.fracCount;
    section.tokens.push_back(Token{TokenKind::FracDigit, "", section.fracCount++});
  } else {
    if (c == '0' && firstIntZero < 0) firstIntZero = section.intCount;
    section.tokens.push_back(Token{TokenKind::IntDigit, "", section.intCount++});
  }
}

// Reads an exponent marker at `i` ("E+00"); returns false when the text there is none.
bool TryAddExponent(Section& section, const std::string& text, size_t& i) {
  // A section takes only one exponent, so a second "E+" is copied as text. The letter must be
  // followed directly by "+" or "-", so "Ex 0" stays text.
  if (section.scientific || i + 1 >= text.size()) return false;
  if (text[i + 1] != '+' && text[i + 1] != '-') return false;
  Token token{TokenKind::Exponent, std::string{text[i], text[i + 1]}};
  size_t j = i + 2;
  while (j < text.size() && text[j] == '0') ++j;
  // The zeros after the sign set the minimum exponent width: "E+00" gives 2. With no zeros the
  // width is 0, yet std::to_string still prints at least one digit.
  token.exponentDigits = static_cast<int>(j - i - 2);
  section.tokens.push_back(token);
  section.scientific = true;
  // The index stops on the last consumed character because the caller's loop increments it.
  i = j - 1;
  return true;
}

Section ParseSection(const std::string& text) {
  Section section;
  bool afterPoint = false;
  int firstIntZero = -1;
  int lastFracZero = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      // An unterminated quote takes the rest of the section as text, so in "'unterminated 0" the 0
      // is not a placeholder.
      size_t close = text.find(c, i + 1);
      if (close == std::string::npos) close = text.size();
      AddLiteral(section, text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '0' || c == '#') {
      AddPlaceholder(section, c, afterPoint, firstIntZero, lastFracZero);
    } else if (c == '.') {
      // Only the first point adds a token. Later points are dropped, and their following
      // placeholders still count as decimals, so "0.00.0" shows 1.5 as "1.500".
      if (!afterPoint) section.tokens.push_back(Token{TokenKind::Point, ""});
      afterPoint = true;
    } else if (c == ',') {
      // A comma after the point is ignored completely, neither grouping nor printed.
      if (!afterPoint) section.grouping = true;
    } else if (!((c == 'E' || c == 'e') && TryAddExponent(section, text, i))) {
      AddLiteral(section, std::string(1, c));
    }
  }
  section.minInt = firstIntZero < 0 ? 0 : section.intCount - firstIntZero;
  // With no "0" after the point, lastFracZero is -1 and minFrac becomes 0.
  section.minFrac = lastFracZero + 1;
  return section;
}

// The number rounded as the section shows it.
DecimalNumber RoundForSection(DecimalNumber number, const Section& section) {
  if (!section.ShowsNumber()) return number;
  if (section.scientific) {
    // Scientific sections round to as many significant digits as they have placeholders:
    // "0.00E+00" keeps 3, so 1234.5 becomes 1.23. Fixed sections round at fracCount decimals.
    detail::RoundToDigitCount(number, section.intCount + section.fracCount);
  } else {
    detail::RoundToDecimals(number, section.fracCount);
  }
  return number;
}

// The digits a section prints: integer part, decimals and the exponent text.
struct Rendered {
  std::string intDigits;
  std::string fracDigits;
  std::string exponent;
};

// A negative exponent always prints "-". A positive one prints "+" only under an "E+"-style
// marker. The letter keeps its case from the format, so exponent 3 gives "E+03" under "E+00" and
// "E03" under "E-00".
std::string ExponentText(const Section& section, int exponent) {
  for (const Token& token : section.tokens) {
    if (token.kind != TokenKind::Exponent) continue;
    std::string digits = std::to_string(std::abs(exponent));
    if (static_cast<int>(digits.size()) < token.exponentDigits) {
      digits.insert(0, static_cast<size_t>(token.exponentDigits) - digits.size(), '0');
    }
    std::string sign = exponent < 0 ? "-" : (token.text[1] == '+' ? "+" : "");
    return token.text.substr(0, 1) + sign + digits;
  }
  return "";
}

Rendered RenderDigits(const DecimalNumber& number, const Section& section) {
  Rendered out;
  int shift = 0;  // the decimal point moves this many places left in scientific notation
  // The shift becomes the printed exponent, leaving exactly intCount digits before the point:
  // "0.00E+00" with 1234.5 prints E+03. A zero value keeps shift 0, so it prints exponent 0.
  if (section.scientific && !number.IsZero()) shift = number.pointPos - section.intCount;
  int point = number.pointPos - shift;
  for (int i = 0; i < point; ++i) out.intDigits += number.DigitAt(i);
  // Zero padding only reaches the forced "0" placeholders: "00000" with 42 gives "00042". When
  // minInt is 0 and the value is below 1, no integer digit is printed at all, as "#.##" with 0.5
  // gives ".5".
  if (static_cast<int>(out.intDigits.size()) < section.minInt) {
    out.intDigits.insert(0, static_cast<size_t>(section.minInt) - out.intDigits.size(), '0');
  }
  for (int k = 0; k < section.fracCount; ++k) out.fracDigits += number.DigitAt(point + k);
  // Trailing zeros are trimmed only past the forced decimals, so "#0.0#" prints 3.0 as "3.0".
  while (static_cast<int>(out.fracDigits.size()) > section.minFrac &&
         out.fracDigits.back() == '0') {
    out.fracDigits.pop_back();
  }
  if (section.scientific) out.exponent = ExponentText(section, shift);
  return out;
}

// Appends integer digit `idx` and, when grouping, the thousand separator that follows it.
void AppendIntDigit(std::string& out, const Rendered& r, size_t idx, const Section& section,
                    const TFormatSettings& settings) {
  out += r.intDigits[idx];
  // rest counts the integer digits to the right of this one. For "1234567", a separator follows
  // "1" (rest 6) and "4" (rest 3), giving "1,234,567".
  size_t rest = r.intDigits.size() - 1 - idx;
  if (section.grouping && rest > 0 && rest % 3 == 0) out += settings.ThousandSeparator;
}

std::string Render(const Section& section, const DecimalNumber& number, bool withSign,
                   const TFormatSettings& settings) {
  Rendered r = RenderDigits(number, section);
  std::string out;
  // The "-" comes before everything, including leading literals, and only when the caller asks for
  // it and the section prints a number.
  if (withSign && section.ShowsNumber()) out += '-';
  const int length = static_cast<int>(r.intDigits.size());
  for (const Token& token : section.tokens) {
    switch (token.kind) {
      case TokenKind::Literal:
        out += token.text;
        break;
      case TokenKind::IntDigit: {
        // Digits are aligned to the right of the placeholders. Placeholder k shows digit first +
        // k, so a negative position prints nothing, and placeholder 0 also prints every excess
        // digit to its left. For "#,##0" with 123, first is -1: placeholder 0 prints nothing and
        // placeholders 1 to 3 print "1", "2", "3".
        int first = length - section.intCount;  // digit shown by placeholder 0
        int from = token.index == 0 ? 0 : first + token.index;
        for (int idx = std::max(from, 0); idx <= first + token.index; ++idx) {
          AppendIntDigit(out, r, static_cast<size_t>(idx), section, settings);
        }
        break;
      }
      case TokenKind::Point:
        // With no integer placeholders, as in ".00", the integer digits come out at the point, so
        // 12.5 shows as "12.50".
        if (section.intCount == 0) {
          for (int idx = 0; idx < length; ++idx) {
            AppendIntDigit(out, r, static_cast<size_t>(idx), section, settings);
          }
        }
        // The separator is printed only when decimals remain after trimming, so "#" style trailing
        // placeholders leave no bare point.
        if (!r.fracDigits.empty()) out += settings.DecimalSeparator;
        break;
      case TokenKind::FracDigit:
        if (token.index < static_cast<int>(r.fracDigits.size())) {
          out += r.fracDigits[static_cast<size_t>(token.index)];
        }
        break;
      case TokenKind::Exponent:
        out += r.exponent;
        break;
    }
  }
  return out;
}

std::string FormatDecimal(const std::string& format, const DecimalNumber& number,
                          const TFormatSettings& settings) {
  std::vector<std::string> sections = SplitSections(format);
  auto usable = [&](size_t i) { return i < sections.size() && !sections[i].empty(); };
  size_t index = 0;
  // A negative value takes a non-empty second section, and a zero value takes a non-empty third
  // section, which wins over the second.
  if (number.negative && usable(1)) index = 1;
  if (number.IsZero() && usable(2)) index = 2;
  Section section = ParseSection(sections[index]);
  DecimalNumber rounded = RoundForSection(number, section);
  // When a nonzero value rounds to zero, the section is chosen again: the zero section if present,
  // else the first. The number is not rounded again for the new section. Under "0.0;(0.0)", -0.04
  // prints as "0.0".
  if (rounded.IsZero() && !number.IsZero()) {
    index = usable(2) ? 2 : 0;
    section = ParseSection(sections[index]);
  }
  // Only the first section gets an automatic "-"; the other sections print their own literals.
  return Render(section, rounded, rounded.negative && index == 0, settings);
}

}  // namespace

std::string FormatFloat(const std::string& format, double value, const TFormatSettings& settings) {
  // An empty format, NaN or an infinity gives the plain FloatToStr text, such as "NAN" or "-INF".
  if (format.empty() || !std::isfinite(value)) return FloatToStr(value, settings);
  // The double is first reduced to 15 significant decimal digits, which is why 1.005 rounds to
  // "1.01" under "0.00".
  return FormatDecimal(format, detail::DecimalFromDouble(value, 15), settings);
}

std::string FormatFloat(const std::string& format, double value) {
  return FormatFloat(format, value, FormatSettings());
}

std::string FormatCurr(const std::string& format, Currency value,
                       const TFormatSettings& settings) {
  if (format.empty()) return CurrToStr(value, settings);
  // Currency converts to a decimal without any binary rounding, so the format's rounding is the
  // only one applied.
  return FormatDecimal(format, detail::DecimalFromCurrency(value), settings);
}

std::string FormatCurr(const std::string& format, Currency value) {
  return FormatCurr(format, value, FormatSettings());
}

}  // namespace korvel
