/*
 * Decodes and encodes UTF-8 one character at a time. next_character is the single decoder:
 * counting, cutting and widening to UTF-32 and UTF-16 all step through the text with it, so each
 * routine treats an ill-formed byte alike, as one U+FFFD character one byte long. append_utf8 is
 * the matching encoder that to_utf8 uses.
 */
#include "core/utf8.hpp"

#include <algorithm>

namespace tarvo {

namespace {

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

char32_t next_character(std::string_view text, std::size_t& pos) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t extra;
  char32_t c;
  char32_t least;  // the smallest character of that length: shorter forms are ill-formed
  if (lead < 0x80) {
    ++pos;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, c = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, c = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, c = lead & 0x07, least = 0x10000;
  } else {
    // Every failure advances one byte only, so the bytes after a bad lead are examined again on
    // their own, and each stray continuation byte yields one U+FFFD.
    ++pos;
    return kReplacementCharacter;
  }
  // The sequence needs bytes pos..pos+extra inside the text; one cut short by the text's end gives
  // U+FFFD.
  if (pos + extra >= text.size()) {
    ++pos;
    return kReplacementCharacter;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    if (!continuation(byte(pos + i))) {
      ++pos;
      return kReplacementCharacter;
    }
    c = c << 6 | (byte(pos + i) & 0x3F);
  }
  // The least value rejects overlong forms such as E0 80 80, and the surrogates D800..DFFF are not
  // characters of their own in UTF-8.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kReplacementCharacter;
  }
  pos += extra + 1;
  return c;
}

std::size_t character_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_character(text, pos);
  return n;
}

std::size_t bytes_of_characters(std::string_view text, std::size_t characters) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < characters && pos < text.size(); ++n) next_character(text, pos);
  return pos;
}

std::size_t whole_characters_in(std::string_view text, std::size_t bytes) {
  if (bytes >= text.size()) return text.size();
  // The character that holds text[bytes] starts at most three bytes before
  // it, at a byte that is no continuation byte (10xxxxxx).
  std::size_t lead = bytes;
  while (lead > 0 && bytes - lead < 3 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
  // For 61 C3 A9 ('aé') and bytes 2, text[2] is a continuation byte, so lead steps back to 1; the
  // character there ends at 3, past 2, so 1 is returned. An ill-formed lead advances one byte and
  // never crosses bytes.
  std::size_t end = lead;
  next_character(text, end);
  return lead < bytes && end > bytes ? lead : bytes;
}

std::string characters_field(std::string_view text, std::size_t width) {
  std::string field(text.substr(0, bytes_of_characters(text, width)));
  // The part taken holds at most width characters, and std::min keeps the subtraction from
  // wrapping; a shorter text is padded with blanks up to width.
  field.append(width - std::min(width, character_count(field)), ' ');
  return field;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

std::u32string to_characters(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out += next_character(text, pos);
  return out;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  for (const char32_t c : to_characters(text)) {
    if (c >= 0x10000) {
      // Characters above U+FFFF become a surrogate pair: U+1F600 gives 0xD83D, then 0xDE00.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace tarvo
