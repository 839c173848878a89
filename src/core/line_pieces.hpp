// Reading the lines of a large file on all threads. The rest of a
// LineReader's text is cut into pieces of a fixed size; each piece is read
// and split into records on a thread of its own, and the records are parsed
// there; the parsed entries are then handed on in file order. The records are
// exactly those LineReader::next would give, so a reader gives the same
// results with one thread or many, and with any size of piece.
//
// Where a piece begins: only an LF (alone or after CR) ends a line for sure
// whatever came before it (a lone CR ends a record only as seen from the
// line's start). A piece therefore takes the records from the first line
// start after an LF within it to the LF that ends the line running over its
// end; the line that runs into it belongs to the piece before. Pieces are
// read in rounds of a few, so that only a small part of the file is held at
// once; the rest of an over-long line is passed over without being held.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/line_reader.hpp"
#include "core/parallel.hpp"

namespace tarvo {

using LineRecord = std::array<char, LineReader::kWidth>;

enum class SplitResult {
  kRecord,  // a record was split off
  kMore,    // the record's end is not in `text`: more text is needed
  kEnd,     // the text has ended
};

struct RecordSplit {
  std::size_t used = 0;     // characters the record took, its line end included
  bool line_end = false;    // the last of them was an LF
  bool overlong = false;    // the line is longer than LineReader::kLongestLine
  bool unfinished = false;  // an over-long line whose end lies beyond `used`:
                            // the rest up to its end is to be passed over
};

// Splits the record that begins `text` off as LineReader::next does, the line
// taken to begin there: 80 columns, control characters as blanks. `text_ends`
// says the text ends where `text` does; without it, kMore is the answer
// while the record's end cannot be told. At most kLongestLine + 2 characters
// are needed for that: beyond, the line is over-long whatever follows, and
// the record is given as unfinished. Without `fill` the record is left as
// it was: only where the line ends is found.
SplitResult split_record(std::string_view text, bool text_ends, LineRecord& record, RecordSplit& split,
                         bool fill = true);

// Characters of text in a piece, and pieces in a round. A round ends when
// its slowest thread does: many small pieces keep the threads busy to the
// end, and a long round (12 MiB) makes the waits at its end rare.
inline constexpr std::size_t kPieceCharacters = std::size_t{1} << 17;
inline constexpr std::int64_t kPiecesPerRound = 96;

// The parsed entries of one piece and how its records ended. The piece's
// text is read into a buffer of the thread that splits it: only the entries
// outlive the split.
template <typename Entry>
struct TextPiece {
  enum class Outcome {
    kNothing,  // no line starts in the piece
    kDone,     // the line over its end was finished at `next`
    kStopped,  // parse wanted nothing after its last entry
    kCut,      // a line going far beyond the piece: the round ends at `next`
    kTextEnd,  // the text ended in the piece
  };
  std::vector<Entry> entries;
  Outcome outcome = Outcome::kNothing;
  std::uint64_t next = 0;
};

// The text buffers of the threads that split pieces, owned by one reading:
// a split takes a buffer and gives it back, so that no more are made than
// threads split at once, and each keeps its size from piece to piece. They
// are not kept per thread: the C library registers the destructor of a
// thread's own object with an allocation of its own, and ends the process
// when that allocation fails instead of letting it be reported.
class TextBuffers {
 public:
  // `most`: the most splits that run at once.
  explicit TextBuffers(std::size_t most) { spare_.reserve(most); }

  std::vector<char> take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    std::vector<char> text = std::move(spare_.back());
    spare_.pop_back();
    return text;
  }
  // Within the room reserved: giving back allocates nothing.
  void give(std::vector<char>&& text) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(text));
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<char>> spare_;
};

namespace line_pieces_detail {

// Reads the rest's text on from base + have into `text`, which holds
// [base, base + have), until it holds [base, to); false when the text ends
// before `to`.
inline bool fetch(const LineReader& in, std::vector<char>& text, std::uint64_t base, std::size_t& have,
                  std::uint64_t to) {
  const std::size_t want = static_cast<std::size_t>(to - base);
  if (text.size() < want) text.resize(std::max(want, 2 * text.size()));
  const std::size_t got = in.read_rest(base + have, text.data() + have, want - have);
  have += got;
  return have == want;
}

// A buffer taken for one split, given back however the split ends.
class TakenText {
 public:
  explicit TakenText(TextBuffers& buffers) : buffers_(buffers), text_(buffers.take()) {}
  TakenText(const TakenText&) = delete;
  TakenText& operator=(const TakenText&) = delete;
  ~TakenText() { buffers_.give(std::move(text_)); }
  std::vector<char>& text() { return text_; }

 private:
  TextBuffers& buffers_;
  std::vector<char> text_;
};

}  // namespace line_pieces_detail

namespace line_pieces_detail {

// The text one split holds, [base, base + have) of the rest, in the buffer
// it took.
class HeldText {
 public:
  HeldText(const LineReader& in, std::vector<char>& buffer, std::uint64_t base)
      : in_(in), buffer_(buffer), base_(base) {}

  // Reads on until the text held reaches `to`, or the text ends.
  void extend_to(std::uint64_t to) {
    ends_ = !fetch(in_, buffer_, base_, have_, to);
    text_ = buffer_.data();
  }
  // Holds `count` characters from `at` on afresh, dropping what lies before.
  void hold_from(std::uint64_t at, std::size_t count) {
    base_ = at;
    have_ = 0;
    extend_to(at + count);
  }
  std::uint64_t base() const { return base_; }
  std::uint64_t end() const { return base_ + have_; }
  // The text has ended where the text held does.
  bool ends() const { return ends_; }
  const char* at(std::uint64_t position) const { return text_ + static_cast<std::size_t>(position - base_); }
  std::string_view from(std::uint64_t position) const {
    const auto offset = static_cast<std::size_t>(position - base_);
    return {text_ + offset, have_ - offset};
  }

 private:
  const LineReader& in_;
  std::vector<char>& buffer_;
  std::uint64_t base_;
  std::size_t have_ = 0;
  bool ends_ = false;
  const char* text_ = nullptr;
};

// The first line start of a piece after the first: just after the first LF
// from the character before the piece on, that LF lying within the piece's
// `piece_characters`; false when there is none. `held` begins at that
// character.
inline bool first_line_start(const HeldText& held, std::size_t piece_characters, std::uint64_t& start) {
  const char* const text = held.at(held.base());
  const auto have = static_cast<std::size_t>(held.end() - held.base());
  if (have <= 1) return false;
  const void* const lf = text[0] == '\n' ? text : std::memchr(text + 1, '\n', std::min(have - 1, piece_characters));
  if (lf == nullptr) return false;
  start = held.base() + static_cast<std::uint64_t>(static_cast<const char*>(lf) - text) + 1;
  return true;
}

// Where the text goes on after an over-long line whose record ended at
// `at`: just after its end (CR, LF or CR LF), or at the end of the text.
// The line is never held whole: what is held moves on in steps of
// `pass_over` characters. `line_start` says whether a line begins there.
inline std::uint64_t pass_over_line_rest(HeldText& held, std::uint64_t at, std::size_t pass_over, bool& line_start) {
  for (;;) {
    if (at == held.end()) {
      if (held.ends()) return at;
      held.hold_from(at, pass_over);
      continue;
    }
    const char* const p = held.at(at);
    const auto n = static_cast<std::size_t>(held.end() - at);
    const void* const lf = std::memchr(p, '\n', n);
    const std::size_t to_lf = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : n;
    const void* const cr = std::memchr(p, '\r', to_lf);
    if (cr != nullptr) {
      const auto e = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
      if (e + 1 < n || held.ends()) {
        line_start = e + 1 < n && p[e + 1] == '\n';
        return at + e + 1 + (line_start ? 1 : 0);
      }
      // A CR at the end of what is held: whether an LF follows is seen
      // from the next text.
      at += e;
      held.hold_from(at, pass_over);
      continue;
    }
    if (lf != nullptr) {
      line_start = true;
      return at + to_lf + 1;
    }
    at += n;
  }
}

// The text of a line without its line end (LF, CR LF or a lone CR).
inline std::string_view line_text(std::string_view with_end) {
  if (with_end.ends_with('\n')) with_end.remove_suffix(1);
  if (with_end.ends_with('\r')) with_end.remove_suffix(1);
  return with_end;
}

// Splits and parses the records from `at` (a line start) on into
// piece.entries, until a line ends at or past `last`, the text ends, parse
// wants no more, or a line runs on to `reach`.
template <typename Entry, typename Parse>
void parse_piece_records(HeldText& held, std::uint64_t at, std::uint64_t last, std::uint64_t reach,
                         TextPiece<Entry>& piece, Parse& parse) {
  using Outcome = typename TextPiece<Entry>::Outcome;
  // What the rest of an over-long line is passed over by.
  constexpr std::size_t kPassOver = std::size_t{1} << 16;
  // A parse that takes a fourth view reads the line itself there, and gets
  // no record of 80 columns (an empty view in its place).
  constexpr bool kWholeLine =
      std::is_invocable_v<Parse&, std::string_view, bool, std::vector<Entry>&, std::string_view>;
  bool line_start = true;
  LineRecord record;
  RecordSplit split;
  for (;;) {
    if (at >= last && line_start) {
      piece.outcome = Outcome::kDone;
      piece.next = at;
      return;
    }
    if (at >= reach) {
      piece.outcome = Outcome::kCut;
      piece.next = at;
      return;
    }
    const SplitResult result = split_record(held.from(at), held.ends(), record, split, !kWholeLine);
    if (result == SplitResult::kMore) {
      held.extend_to(std::max<std::uint64_t>(held.end() + 4096, at + 2 * LineReader::kWidth));
      continue;
    }
    if (result == SplitResult::kEnd) {
      piece.outcome = Outcome::kTextEnd;
      return;
    }
    bool wanted;
    // A parse that takes a fourth view gets the whole line there, for
    // formats whose items may stand beyond column 80 (control characters
    // left as they are); of an over-long line it gets the first
    // kLongestLine characters, as LineReader::next_line gives them.
    if constexpr (kWholeLine) {
      const std::string_view line = split.overlong ? held.from(at).substr(0, LineReader::kLongestLine)
                                                   : line_text(held.from(at).substr(0, split.used));
      wanted = parse(std::string_view(), split.overlong, piece.entries, line);
    } else {
      wanted = parse(std::string_view(record.data(), record.size()), split.overlong, piece.entries);
    }
    at += split.used;
    line_start = split.line_end;
    if (!wanted) {
      piece.outcome = Outcome::kStopped;
      return;
    }
    if (split.unfinished) at = pass_over_line_rest(held, at, kPassOver, line_start);
  }
}

}  // namespace line_pieces_detail

// Splits piece `index` of the round that begins at `start` (a record start)
// and parses its records into piece.entries with parse(record, overlong,
// entries), which returns false when nothing after that record is wanted.
template <typename Entry, typename Parse>
void split_piece(const LineReader& in, std::uint64_t start, std::int64_t index, std::size_t piece_characters,
                 TextBuffers& buffers, TextPiece<Entry>& piece, Parse& parse) {
  piece.entries.clear();
  const std::uint64_t first = start + static_cast<std::uint64_t>(index) * piece_characters;
  const std::uint64_t last = first + piece_characters;
  line_pieces_detail::TakenText taken(buffers);
  // A piece after the first holds the character before it too, to see
  // whether a line begins at its first character.
  line_pieces_detail::HeldText held(in, taken.text(), index == 0 ? first : first - 1);
  // Lines are short; a little beyond the piece mostly finishes the last.
  constexpr std::size_t kOver = 512;
  held.extend_to(last + kOver);
  std::uint64_t at = first;
  if (index > 0 && !line_pieces_detail::first_line_start(held, piece_characters, at)) {
    piece.outcome = TextPiece<Entry>::Outcome::kNothing;
    return;
  }
  // Past the piece's end a line is followed this far before the round is cut
  // there; only lines ended by CR alone go on so long without an LF.
  line_pieces_detail::parse_piece_records(held, at, last, last + piece_characters, piece, parse);
}

// Reads the rest of `in` in pieces: parse(record, overlong, entries), or
// parse({}, overlong, entries, line) with the whole line instead, on the
// threads turns each record into entries (none, one or more) and returns
// false when nothing after that record is wanted (`overlong`: the record's
// line was longer than LineReader::kLongestLine, and its rest beyond the
// record was passed over); take(entry) gets the entries in file
// order, one call after the other (on some thread, while the next round of
// pieces is parsed on the others), and returns false to stop. `in` is left
// at the end of its text.
template <typename Entry, typename Parse, typename Take>
void read_rest_in_pieces(LineReader& in, Parse&& parse, Take&& take,
                         std::size_t piece_characters = kPieceCharacters) {
  using Outcome = typename TextPiece<Entry>::Outcome;
  using Pieces = std::vector<TextPiece<Entry>>;
  in.start_rest();
  const LineReader& text = in;
  // Two rounds of pieces: one is parsed while the other is taken.
  Pieces rounds[2] = {Pieces(static_cast<std::size_t>(kPiecesPerRound)),
                      Pieces(static_cast<std::size_t>(kPiecesPerRound))};
  // At most one split per block of a round runs at once.
  TextBuffers buffers(static_cast<std::size_t>(kPiecesPerRound) + 1);
  auto split = [&](Pieces& pieces, std::uint64_t start, std::int64_t b) {
    split_piece(text, start, b, piece_characters, buffers, pieces[static_cast<std::size_t>(b)], parse);
  };
  // The pieces of a round that count: up to the first whose outcome ends it.
  auto counted = [](const Pieces& pieces, std::int64_t round) {
    std::int64_t b = 0;
    while (b < round) {
      const Outcome o = pieces[static_cast<std::size_t>(b++)].outcome;
      if (o == Outcome::kStopped || o == Outcome::kTextEnd || o == Outcome::kCut) break;
    }
    return b;
  };
  int current = 0;
  std::uint64_t start = 0;
  std::int64_t round = kPiecesPerRound;
  // A round of a large file takes a while: the reader's KeepAlive ticks after
  // each piece.
  KeepAlive& alive = in.keep_alive();
  parallel_blocks(alive, 0, round, 1, [&](std::int64_t b, std::int64_t, std::int64_t) { split(rounds[0], start, b); });
  for (;;) {
    const Pieces& pieces = rounds[current];
    const std::int64_t used = counted(pieces, round);
    // Where the next round begins, and whether there is one.
    bool more = true;
    std::int64_t next_round = kPiecesPerRound;
    for (std::int64_t b = 0; b < used; ++b) {
      const TextPiece<Entry>& piece = pieces[static_cast<std::size_t>(b)];
      if (piece.outcome == Outcome::kNothing) continue;
      if (piece.outcome == Outcome::kStopped || piece.outcome == Outcome::kTextEnd) more = false;
      start = piece.next;
      // After a round cut in its first piece (a file with CR alone as line
      // end, say) the next has one piece: the others would be read in vain.
      if (piece.outcome == Outcome::kCut && b == 0) next_round = 1;
    }
    bool stopped = false;
    auto take_round = [&] {
      for (std::int64_t b = 0; b < used; ++b) {
        for (const Entry& e : pieces[static_cast<std::size_t>(b)].entries) {
          if (!take(e)) {
            stopped = true;
            return;
          }
        }
      }
    };
    if (!more) {
      take_round();
      break;
    }
    Pieces& next = rounds[1 - current];
    parallel_blocks(alive, 0, next_round + 1, 1, [&](std::int64_t b, std::int64_t, std::int64_t) {
      if (b == 0) {
        take_round();
      } else {
        split(next, start, b - 1);
      }
    });
    if (stopped) break;
    current = 1 - current;
    round = next_round;
  }
  in.finish_rest();
}

}  // namespace tarvo
