#include "scaling/conjugate_search.hpp"

#include <algorithm>
#include <cmath>

namespace tarvo {

namespace {

// A line search that has made this many moves ends at the best point it
// knows: a target that is flat, or falls without end, along a direction would
// otherwise be followed for ever.
constexpr int kMaxMovesPerLine = 200;

class ConjugateSearch {
 public:
  ConjugateSearch(int n, SearchPoint& x, const SearchTarget& f) : n_(n), x_(x), f_(f) {}

  SearchResult run(const SearchPoint& d, int maxit);

 private:
  enum class State { kFirst, kB, kC, kD, kE };
  // kUnchanged: the first move left f as it was.
  enum class Next { kMove, kInterpolate, kStepLimit, kExtend, kEnd, kUnchanged };

  struct Line {
    float da = 0, db = 0, dc = 0, fa = 0, fb = 0, fc = 0;
    float d = 0, dl = 0, dmax = 0, dacc = 0, ddmax = 0;
    float di = 0, fi = 0, p = 0, q = 0;
  };

  float evaluate() {
    ++evaluations_;
    return f_(x_);
  }
  void step(const SearchPoint& dir, float t) {
    for (int i = 0; i < n_; ++i) x_[i] += t * dir[i];
  }
  // One line search along direction k; false when the first move left f
  // unchanged, which ends the whole search.
  bool line_search(int k, Line& ln, bool from_three_points);
  // The steps of a line search: the best of the three points once the moves
  // are used up; a move to ln.d and its value taken into the three points;
  // the parabola through them; the end at the best point, the direction
  // rescaled by the curvature.
  void settle_on_best(Line& ln);
  Next move(const SearchPoint& z, Line& ln, State& state);
  Next interpolate(Line& ln, State& state, bool& skip_accuracy);
  void end_line(int k, Line& ln);

  int n_;
  SearchPoint& x_;
  const SearchTarget& f_;
  int evaluations_ = 0;
  float f_now_ = 0;
  bool doubling_ = true;
  std::array<SearchPoint, 6> z_{};
  std::array<float, 6> scale_{};
};

bool ConjugateSearch::line_search(int k, Line& ln, bool from_three_points) {
  SearchPoint& z = z_[k];
  State state = State::kFirst;
  Next next = Next::kMove;
  bool skip_accuracy = false;
  if (from_three_points) {
    next = Next::kInterpolate;
    skip_accuracy = true;
  }
  int moves = 0;
  for (;;) {
    switch (next) {
      case Next::kMove:
        if (++moves > kMaxMovesPerLine) {
          settle_on_best(ln);
          next = Next::kEnd;
          break;
        }
        next = move(z, ln, state);
        break;
      case Next::kInterpolate:
        next = interpolate(ln, state, skip_accuracy);
        break;
      case Next::kStepLimit:
        state = State::kC;
        next = std::fabs(ln.d - ln.db) > ln.ddmax ? Next::kExtend : Next::kMove;
        break;
      case Next::kExtend:
        ln.d = ln.db - ln.da >= 0 ? ln.db + ln.ddmax : ln.db - ln.ddmax;
        state = State::kC;
        ln.ddmax = std::min(2 * ln.ddmax, ln.dmax);
        next = Next::kMove;
        break;
      case Next::kEnd:
        end_line(k, ln);
        return true;
      case Next::kUnchanged:
        return false;
    }
  }
}

void ConjugateSearch::settle_on_best(Line& ln) {
  ln.di = ln.db, ln.fi = ln.fb;
  if (ln.fa < ln.fi) ln.di = ln.da, ln.fi = ln.fa;
  if (ln.fc < ln.fi) ln.di = ln.dc, ln.fi = ln.fc;
  ln.p = ln.q = 0;  // no curvature to rescale by
}

ConjugateSearch::Next ConjugateSearch::move(const SearchPoint& z, Line& ln, State& state) {
  step(z, ln.d - ln.dl);
  ln.dl = ln.d;
  const float f = f_now_ = evaluate();
  switch (state) {
    case State::kFirst:
      if (f < ln.fa) {
        ln.fb = f, ln.db = ln.d;
      } else if (f > ln.fa) {
        ln.fb = ln.fa, ln.db = ln.da;
        ln.fa = f, ln.da = ln.d;
      } else {
        return Next::kUnchanged;
      }
      if (doubling_) {
        ln.d = 2 * ln.db - ln.da;
        state = State::kC;
        return Next::kMove;
      }
      ln.d = (ln.da + ln.db - (ln.fa - ln.fb) / (ln.da - ln.db)) / 2;
      state = State::kB;
      return (ln.da - ln.d) * (ln.d - ln.db) < 0 ? Next::kStepLimit : Next::kMove;
    case State::kB:
      if (f < ln.fa) {
        ln.fc = ln.fb, ln.dc = ln.db;
        ln.fb = f, ln.db = ln.d;
        return Next::kInterpolate;
      }
      ln.d = 2 * ln.db - ln.da;
      state = State::kC;
      return Next::kMove;
    case State::kC:
      ln.fc = f, ln.dc = ln.d;
      return Next::kInterpolate;
    case State::kD:
      if (f < ln.fb) {
        ln.fa = ln.fb, ln.da = ln.db;
        ln.fb = f, ln.db = ln.d;
      } else {
        ln.fc = f, ln.dc = ln.d;
      }
      return Next::kInterpolate;
    case State::kE:
      if (f <= ln.fb) {
        ln.fc = ln.fb, ln.dc = ln.db;
        ln.fb = f, ln.db = ln.d;
      } else {
        ln.fa = f, ln.da = ln.d;
      }
      return Next::kInterpolate;
  }
  return Next::kInterpolate;
}

ConjugateSearch::Next ConjugateSearch::interpolate(Line& ln, State& state, bool& skip_accuracy) {
  ln.p = (ln.db - ln.dc) * (ln.fa - ln.fc);
  ln.q = (ln.dc - ln.da) * (ln.fb - ln.fc);
  if (ln.fa == ln.fb && ln.fb == ln.fc) {
    // Flat along this direction: nothing to gain by going on.
    ln.di = ln.db, ln.fi = ln.fb;
    return Next::kEnd;
  }
  if ((ln.p + ln.q) * (ln.da - ln.dc) <= 0) {
    ln.fa = ln.fb, ln.da = ln.db;
    ln.fb = ln.fc, ln.db = ln.dc;
    return Next::kExtend;
  }
  ln.d = (ln.p * (ln.db + ln.dc) + ln.q * (ln.da + ln.dc)) / (2 * (ln.p + ln.q));
  ln.di = ln.db, ln.fi = ln.fb;
  if (ln.fb > ln.fc) ln.di = ln.dc, ln.fi = ln.fc;
  if (!skip_accuracy) {
    const float gap = std::fabs(ln.d - ln.di);
    if (gap <= ln.dacc || gap <= 0.03f * std::fabs(ln.d)) return Next::kEnd;
  }
  skip_accuracy = false;
  if ((ln.da - ln.dc) * (ln.dc - ln.d) >= 0) {
    ln.fa = ln.fb, ln.da = ln.db;
    ln.fb = ln.fc, ln.db = ln.dc;
    return Next::kStepLimit;
  }
  state = (ln.db - ln.d) * (ln.d - ln.dc) < 0 ? State::kE : State::kD;
  return Next::kMove;
}

void ConjugateSearch::end_line(int k, Line& ln) {
  SearchPoint& z = z_[k];
  f_now_ = ln.fi;
  step(z, ln.di - ln.dl);
  ln.dl = ln.di;
  // Rescale the direction so that f rises by about t^2 along it; a
  // parabola without a usable curvature leaves it as it was.
  const float r2 = (ln.dc - ln.db) * (ln.dc - ln.da) * (ln.da - ln.db) / (ln.p + ln.q);
  if (r2 > 0 && std::isfinite(r2)) {
    const float r = std::sqrt(r2);
    if (r > 0 && std::isfinite(r)) {
      for (int i = 0; i < n_; ++i) z[i] *= r;
      scale_[k] /= r;
    }
  }
}

SearchResult ConjugateSearch::run(const SearchPoint& d, int maxit) {
  SearchResult result;
  for (int k = 0; k < n_; ++k) {
    z_[k] = {};
    z_[k][k] = std::fabs(d[k]);
    scale_[k] = 0.5f;
  }
  // The largest move of an iteration in units of the step sizes.
  const auto largest_move = [&](const SearchPoint& dx) {
    float a = 0;
    for (int i = 0; i < n_; ++i) a = std::max(a, std::fabs(dx[i] / d[i]));
    return a;
  };
  f_now_ = evaluate();
  int iteration = 1;
  doubling_ = true;
  for (;;) {
    const float fp = f_now_;
    float sum = 0;
    int kstar = 0;
    const SearchPoint x0 = x_;
    for (int k = 0; k < n_; ++k) {
      const float fprev = f_now_;
      Line ln;
      ln.dmax = scale_[k];
      ln.dacc = 0.1f * scale_[k];
      ln.d = 20 * ln.dacc;
      ln.ddmax = 10 * ln.d;
      ln.dl = 0;
      ln.fa = f_now_, ln.da = 0;
      if (!line_search(k, ln, false)) {
        result.value = f_now_;
        result.evaluations = evaluations_;
        return result;
      }
      if (fprev - f_now_ >= sum) sum = fprev - f_now_, kstar = k;
    }
    // Extrapolation to 2x - x0.
    const float fhold = f_now_;
    SearchPoint dx{};
    for (int i = 0; i < n_; ++i) dx[i] = x_[i] - x0[i];
    for (int i = 0; i < n_; ++i) x_[i] += dx[i];
    const float fe = evaluate();
    float aaa;
    const float gain = fp - fe;
    if (fe < fp && 2 * (fp + fe - 2 * fhold) * (fp - fhold - sum) * (fp - fhold - sum) / (gain * gain) < sum) {
      // The displacement replaces the direction of the largest decrease.
      for (int k = kstar; k + 1 < n_; ++k) z_[k] = z_[k + 1], scale_[k] = scale_[k + 1];
      SearchPoint& zn = z_[n_ - 1];
      zn = dx;
      aaa = largest_move(dx);
      scale_[n_ - 1] = aaa > 0 ? 0.5f / aaa : 0.5f;
      Line ln;
      ln.dmax = scale_[n_ - 1];
      ln.dacc = 0.1f * ln.dmax;
      ln.fa = fp, ln.da = -1;
      ln.fb = fhold, ln.db = 0;
      ln.fc = fe, ln.dc = 1;
      ln.dl = 1;
      ln.ddmax = 5;
      if (!line_search(n_ - 1, ln, true)) {
        result.value = f_now_;
        result.evaluations = evaluations_;
        return result;
      }
      // The displacement itself was rescaled by the last line search.
      aaa *= std::fabs(1 + ln.di);
    } else {
      f_now_ = fhold;
      for (int i = 0; i < n_; ++i) x_[i] -= dx[i];
      aaa = largest_move(dx);
    }
    SearchCycle c;
    c.iteration = iteration;
    c.evaluations = evaluations_;
    c.value = f_now_;
    c.x = x_;
    result.cycles.push_back(c);
    if (aaa <= 0.1f || f_now_ >= fp) break;
    doubling_ = false;
    if (++iteration > maxit) {
      result.iteration_limit = true;
      break;
    }
  }
  result.value = f_now_;
  result.evaluations = evaluations_;
  return result;
}

}  // namespace

SearchResult xpow(int n, SearchPoint& x, const SearchPoint& d, int maxit, const SearchTarget& f) {
  n = std::clamp(n, 1, 6);
  ConjugateSearch search(n, x, f);
  return search.run(d, maxit);
}

}  // namespace tarvo
