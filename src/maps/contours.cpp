#include "maps/contours.hpp"

#include <cmath>

namespace tarvo {

namespace {

// The point between two corners where the linear interpolation of their
// values reaches the level; a difference below 1e-6 is taken as 1e-6.
MapPoint crossing(double level, MapPoint a, double va, MapPoint b, double vb) {
  double d = vb - va;
  if (std::abs(d) < 0.000001) d = d < 0 ? -0.000001 : 0.000001;
  const double t = (level - va) / d;
  return {a.r + t * (b.r - a.r), a.c + t * (b.c - a.c)};
}

struct Crossing {
  MapPoint at;     // on the cell's edge
  MapPoint outer;  // the curve's next crossing in the neighbouring cell
};

// Uniform cubic B-spline through Q0 Q1 Q2 Q3 at t: runs from about Q1 to about
// Q2, and neighbouring segments, sharing three control points, join smoothly.
MapPoint spline(const MapPoint& q0, const MapPoint& q1, const MapPoint& q2, const MapPoint& q3, double t) {
  const double t2 = t * t, t3 = t2 * t;
  const double b0 = (1 - t) * (1 - t) * (1 - t);
  const double b1 = 3 * t3 - 6 * t2 + 4;
  const double b2 = -3 * t3 + 3 * t2 + 3 * t + 1;
  const double b3 = t3;
  return {(b0 * q0.r + b1 * q1.r + b2 * q2.r + b3 * q3.r) / 6, (b0 * q0.c + b1 * q1.c + b2 * q2.c + b3 * q3.c) / 6};
}

ContourPiece smoothed(const Crossing& from, const Crossing& to) {
  ContourPiece piece;
  for (int k = 0; k <= 4; ++k) piece[k] = spline(from.outer, from.at, to.at, to.outer, 0.25 * k);
  return piece;
}

}  // namespace

bool contour_level(const SectionMap& map, double level, std::vector<ContourPiece>& pieces) {
  pieces.clear();
  const double L = level;
  bool any = false;
  for (int i = 0; i < map.n1; ++i) {
    for (int j = 0; j < map.n2; ++j) {
      const double q00 = map.at(i, j), q01 = map.at(i, j + 1), q11 = map.at(i + 1, j + 1), q10 = map.at(i + 1, j);
      // Most cells lie wholly on one side of the level.
      if ((q00 > L && q01 > L && q11 > L && q10 > L) || (q00 < L && q01 < L && q11 < L && q10 < L)) continue;
      // Corners clockwise from the top left, and for each edge (from its
      // first corner u to its second v) the far corners u' and v' of the cell
      // across it: the edges are top, right, bottom, left.
      struct Corner {
        int r, c;
      };
      const Corner u[4] = {{i, j}, {i, j + 1}, {i + 1, j + 1}, {i + 1, j}};
      const Corner v[4] = {{i, j + 1}, {i + 1, j + 1}, {i + 1, j}, {i, j}};
      const Corner uf[4] = {{i - 1, j}, {i, j + 2}, {i + 2, j + 1}, {i + 1, j - 1}};
      const Corner vf[4] = {{i - 1, j + 1}, {i + 1, j + 2}, {i + 2, j}, {i, j - 1}};
      Crossing found[4];
      int n = 0;
      for (int e = 0; e < 4; ++e) {
        const double pu = map.at(u[e].r, u[e].c), pv = map.at(v[e].r, v[e].c);
        if (!(pu == L || (pu - L) * (pv - L) < 0)) continue;
        const MapPoint mu{static_cast<double>(u[e].r), static_cast<double>(u[e].c)};
        const MapPoint mv{static_cast<double>(v[e].r), static_cast<double>(v[e].c)};
        const MapPoint muf{static_cast<double>(uf[e].r), static_cast<double>(uf[e].c)};
        const MapPoint mvf{static_cast<double>(vf[e].r), static_cast<double>(vf[e].c)};
        const double puf = map.at(uf[e].r, uf[e].c), pvf = map.at(vf[e].r, vf[e].c);
        Crossing x;
        x.at = crossing(L, mu, pu, mv, pv);
        // Where the isoline leaves the neighbouring cell.
        if ((pvf - L) * (pu - L) > 0) {
          x.outer = crossing(L, mv, pv, mvf, pvf);
        } else if ((puf - L) * (pu - L) > 0) {
          x.outer = crossing(L, muf, puf, mvf, pvf);
        } else {
          x.outer = crossing(L, mu, pu, muf, puf);
        }
        found[n++] = x;
      }
      if (n == 2) {
        pieces.push_back(smoothed(found[0], found[1]));
      } else if (n == 4) {
        // A saddle: the diagonal whose corners lie on one side keeps the
        // isolines apart.
        const double p00 = map.at(i, j), p11 = map.at(i + 1, j + 1);
        if ((p00 - L) * (p11 - L) > 0) {
          pieces.push_back(smoothed(found[0], found[1]));
          pieces.push_back(smoothed(found[2], found[3]));
        } else {
          pieces.push_back(smoothed(found[0], found[3]));
          pieces.push_back(smoothed(found[2], found[1]));
        }
      } else {
        continue;
      }
      any = true;
    }
  }
  return any;
}

ContourLevels contour_levels(float step, char units, float rms) {
  ContourLevels levels;
  levels.delta = units == 'R' ? static_cast<double>(step) : static_cast<double>(step) * rms;
  return levels;
}

}  // namespace tarvo
