// Text wrapping: each text element's words become lines that fit its final width, in one of six
// modes (words, newlines, none, ellipsis at the end or start, words that break long words).
#include <string.h>

#include "engine/ui/layout/trellis.h"
#include "lib/scalar.h"

// Turns each text element's measured words into lines appended to one array shared by the whole
// context. An element owns a contiguous run there, given by first_line and line_count, and the
// lines point into the source text instead of copying it. Container widths must be final before
// this pass, which then sets container heights from the line count, except where a text fits
// unbroken. Byte offsets are cut by bisection on measured widths.
static TrellisContext* ctx() { return trellis_get_current_context(); }

// UTF-8 continuation bytes have the form 10xxxxxx. In "é", bytes C3 A9, index 1 is therefore no
// place to cut.
static bool continuation(const char* t, i32 i) { return ((u8)t[i] & 0xC0) == 0x80; }
// The range tests come first, so the byte at index n is never read.
static bool boundary(const char* t, i32 n, i32 i) { return i <= 0 || i >= n || !continuation(t, i); }

static f32 width_of(const char* chars, i32 length, TrellisTextConfig* config) {
  return trellis_measure_slice(chars, length, config).width;
}

// The largest code-point boundary p whose first p bytes measure at most w (0 when not even the
// first code point fits). Boundaries only, so a multi-byte character is never split.
i32 trellis_fit_prefix(TrellisString text, TrellisTextConfig* config, f32 w) {
  i32 n = text.length;
  if (n <= 0) return 0;
  i32 lo = 0, hi = n;
  while (lo < hi) {
    // Rounding up keeps mid above lo, so accepting it always makes progress. The bisection relies
    // on longer prefixes not measuring narrower.
    i32 mid = (lo + 1 + hi) / 2;
    i32 m = mid;
    while (m > lo && !boundary(text.chars, n, m)) m--;
    // Measuring lo again would gain nothing and could loop forever, so the search turns upward.
    // For "aé" (3 bytes) with lo = 1 and hi = 3, mid is 2, inside the é, and the candidate becomes
    // 3.
    if (m == lo) {
      m = mid;
      while (m < hi && !boundary(text.chars, n, m)) m++;
      if (!boundary(text.chars, n, m)) break;  // no boundary in (lo, hi]
    }
    if (w < width_of(text.chars, m, config))
      hi = m - 1;
    else
      lo = m;
  }
  return lo;
}

// The smallest code-point boundary s whose suffix measures at most the available width, or the
// text length when even the empty suffix does not fit. Every step narrows [lo, hi).
static i32 fit_suffix(TrellisString text, TrellisTextConfig* config, f32 available) {
  i32 n = text.length;
  i32 lo = 0, hi = n;
  while (lo < hi) {
    // Rounding down mirrors trellis_fit_prefix: mid stays below hi, the end already accepted here.
    i32 mid = (lo + hi) / 2;
    i32 m = mid;
    while (m < hi && !boundary(text.chars, n, m)) m++;
    // Accepting hi again would leave the range unchanged, so a boundary is sought below mid
    // instead.
    if (m == hi) {
      m = mid;
      while (m > lo && !boundary(text.chars, n, m)) m--;
      if (!boundary(text.chars, n, m)) {
        lo = hi;
        break;
      }
    }
    if (available < width_of(text.chars + m, n - m, config))
      lo = m + 1;
    else
      hi = m;
  }
  return hi;
}

// Returns false and writes nothing when the array is full; line_count counts only stored lines.
static bool add_line(TrellisContext* c, TrellisTextElementData* td, f32 width, f32 height, const char* chars,
                     i32 length, u8 truncated, u8 at_start) {
  if (c->wrapped_lines.length >= c->wrapped_lines.capacity) return false;
  TrellisWrappedLine* l = TRELLIS_ADD(c->wrapped_lines, TrellisWrappedLine);
  l->dimensions.width = width;
  l->dimensions.height = height;
  l->line.length = length;
  l->line.chars = chars;
  l->truncated = truncated;
  l->truncated_at_start = at_start;
  td->line_count++;
  return true;
}

static void wrap_one(TrellisContext* c, TrellisTextElementData* td) {
  TrellisLayoutElement* container = trellis_element_at(td->element_index);
  TrellisTextConfig* config = (TrellisTextConfig*)trellis_find_config(container, TRELLIS_CONFIG_TEXT);
  if (!config) return;
  // Marks where this element's run begins, so no other element may append lines until it is
  // finished.
  td->first_line = c->wrapped_lines.length;
  td->line_count = 0;
  TrellisMeasureCacheEntry* entry = trellis_measure_text_cached(&td->text, config);
  f32 line_height = config->line_height > 0 ? config->line_height : td->preferred.height;
  f32 cw = container->dimensions.width;
  const char* text = td->text.chars;
  i32 n = td->text.length;
  i32 mode = config->wrap_mode;

  if (mode == TRELLIS_WRAP_ELLIPSIS_END || mode == TRELLIS_WRAP_ELLIPSIS_START) {
    if (td->preferred.width <= cw) {
      add_line(c, td, td->preferred.width, line_height, text, n, 0, 0);
    } else {
      // Clamped at zero for containers narrower than the ellipsis itself. The line keeps only the
      // source bytes and is flagged as truncated, with the ellipsis not part of its text.
      f32 available = maxf(cw - trellis_measure_ellipsis(config), 0);
      if (mode == TRELLIS_WRAP_ELLIPSIS_END) {
        i32 k = trellis_fit_prefix(td->text, config, available);
        add_line(c, td, cw, line_height, text, k, 1, 0);
      } else {
        i32 s = fit_suffix(td->text, config, available);
        add_line(c, td, cw, line_height, text + s, n - s, 1, 1);
      }
    }
    container->dimensions.height = line_height;
    return;
  }

  if (!entry->contains_line_breaks && td->preferred.width <= cw) {
    // The baseline is copied only if the line was stored; otherwise the last line would belong to
    // another element.
    if (add_line(c, td, container->dimensions.width, container->dimensions.height, text, n, 0, 0))
      TRELLIS_GET(c->wrapped_lines, TrellisWrappedLine, c->wrapped_lines.length - 1)->dimensions.baseline =
          container->dimensions.baseline;
    return;
  }

  f32 space = width_of(" ", 1, config);
  f32 line_width = 0;
  i32 line_length = 0, line_start = 0;
  i32 wi = entry->first_word;
  while (wi != -1 && c->wrapped_lines.length < c->wrapped_lines.capacity) {
    TrellisMeasuredWord word = *TRELLIS_GET(c->measured_words, TrellisMeasuredWord, wi);
    bool trailing = word.length > 0 && text[word.start_offset + word.length - 1] == ' ';
    // A trailing space may hang past the edge: with cw 100, a word 104 wide including a space of 6
    // counts as 98 and still fits.
    f32 bare = word.width - (trailing ? space : 0);
    if (mode == TRELLIS_WRAP_BREAK_WORDS && line_length == 0 && line_width + bare > cw) {
      i32 piece_start = word.start_offset;
      i32 piece_length = word.length - (trailing ? 1 : 0);
      f32 piece_width = width_of(text + piece_start, piece_length, config);
      // One slot is held back for the tail left after the last cut.
      while (piece_width > cw && c->wrapped_lines.length < c->wrapped_lines.capacity - 1) {
        TrellisString piece = {0, piece_length, text + piece_start};
        i32 k = trellis_fit_prefix(piece, config, cw);
        // Takes at least one whole code point even when none fits, so the loop advances in a very
        // narrow container.
        if (k == 0) {
          k = 1;
          while (k < piece_length && continuation(piece.chars, k)) k++;
        }
        if (k >= piece_length) break;
        add_line(c, td, width_of(text + piece_start, k, config), line_height, text + piece_start, k, 0, 0);
        piece_start += k;
        piece_length -= k;
        piece_width = width_of(text + piece_start, piece_length, config);
      }
      // The tail stays open as the current line, so following words can join it. For a word at 10
      // of length 8 with its space, cut up to 16, line_length is 2: one byte and the space.
      line_start = piece_start;
      line_length = word.start_offset + word.length - piece_start;
      line_width = piece_width + (trailing ? space : 0) + config->letter_spacing;
      wi = word.next;
      continue;
    }
    // In the other modes an overlong word gets a line of its own and overflows.
    if (line_length == 0 && line_width + bare > cw) {
      add_line(c, td, word.width, line_height, text + word.start_offset, word.length, 0, 0);
      line_start = word.start_offset + word.length;
      wi = word.next;
      continue;
    }
    // A zero-length word forces a line end and is consumed. A word that merely does not fit is
    // left for the next pass, which meets it with an empty line: at cw 100, a line of 60 ending in
    // a space of 5 closes at 55 before a word of 45.
    if (word.length == 0 || line_width + bare > cw) {
      bool was_empty = line_length == 0;
      if (line_length > 0 && text[line_start + line_length - 1] == ' ') {
        line_length--;
        line_width -= space;
      }
      add_line(c, td, line_width, line_height, text + line_start, line_length, 0, 0);
      if (was_empty || word.length == 0) wi = word.next;
      line_width = 0;
      line_length = 0;
      line_start = word.start_offset;
      continue;
    }
    line_width += word.width + config->letter_spacing;
    line_length += word.length;
    wi = word.next;
  }
  // No later word closes the final line, so it is added here, without the letter spacing that
  // followed its last word.
  if (line_length > 0)
    add_line(c, td, maxf(line_width - config->letter_spacing, 0), line_height, text + line_start, line_length, 0, 0);
  container->dimensions.height = line_height * (f32)td->line_count;
}

// Appends without clearing wrapped_lines, so earlier lines stay and use up capacity.
void trellis_wrap_text_elements() {
  TrellisContext* c = ctx();
  for (i32 i = 0; i < c->text_data.length; i++) wrap_one(c, TRELLIS_GET(c->text_data, TrellisTextElementData, i));
}
