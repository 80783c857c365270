// The stroke as the union of its pieces: each flattened piece is a band of the pen's width along
// it, and what lies past its ends (a cap, a join, the round end where the next piece of a curve
// turns a little) is asked of the piece whose end it is. A pixel's coverage by one straight edge
// is exact: the area of the unit square on the inner side of a line at the pixel's signed distance
// from it, for the line's angle. A pen of 1.5 px or more has at most one edge of a band through a
// pixel, so that is the whole area where only a side of the stroke passes.

#include "ui/eq_editor/eq_stroke_raster.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

// Flattening error of a cubic, in pixels: far under what a level of alpha shows.
constexpr double kStrokeFlatnessPx = 0.04;
constexpr int kStrokeMaxPiecesPerCubic = 4096;
// More pieces than a graph's curves ever make, by far: such a path is left to Qt.
constexpr std::size_t kStrokeMaxPieces = std::size_t{1} << 18;
// Farther out than any screen, a pixel's index would not fit an int: such a path is left to Qt.
constexpr double kStrokeMaxCoordinate = 1e8;
// The length of the sliver along a curve's tangent at each of its ends.
constexpr double kStrokeTangentPx = 0.05;
// Turns between elements of the path sharper than this (about 11 degrees) are corners drawn with
// the pen's join; gentler ones, and every turn inside a flattened curve, are round, which differs
// from any join there by under a fiftieth of the width.
constexpr double kStrokeCornerSin = 0.2;
// A corner is drawn from its two pieces alone, so each must be long enough that the corners at its
// ends lie apart: this far beyond the pen's width.
constexpr double kStrokeCornerPiecePx = 3.0;
// The farthest a pixel's centre can be from an edge whose line still crosses the pixel.
constexpr double kStrokePixelReach = 0.7072;

// The area of the unit pixel on the side of a line where the signed distance from its centre,
// along the line's normal, is below t: the distribution of a square's points projected on the
// normal, a trapezoid whose shape depends only on the normal's angle.
struct StrokeEdgeProfile
{
    double inner = 0.5;  // half the flat top of the trapezoid
    double outer = 0.5;  // half its base
    double slopeInverse = 1.0;
    double cornerScale = 0.0;

    static StrokeEdgeProfile along(double nx, double ny)
    {
        const double a = std::max(std::fabs(nx), std::fabs(ny));
        const double b = std::min(std::fabs(nx), std::fabs(ny));
        StrokeEdgeProfile profile;
        profile.inner = (a - b) / 2.0;
        profile.outer = (a + b) / 2.0;
        profile.slopeInverse = 1.0 / a;
        profile.cornerScale = b > 1e-12 ? 1.0 / (2.0 * a * b) : 0.0;
        return profile;
    }

    // The straight middle of the distribution, less a square at either corner: without branches,
    // which the pixels of a run, stepping across an edge, would mispredict.
    [[gnu::always_inline]] double area(double t) const
    {
        t = std::clamp(t, -outer, outer);
        const double low = std::max(0.0, -inner - t);
        const double high = std::max(0.0, t - inner);
        return 0.5 + t * slopeInverse + (low * low - high * high) * cornerScale;
    }
};

// What lies past one end of a piece.
enum class StrokeEnd : unsigned char {
    // The previous piece answers for it.
    Joined,
    Flat,
    Square,
    RoundCap,
    // A gentle turn into the next piece, or one inside a flattened curve: the outline there is
    // nearly straight, so a round end with straight edges.
    Smooth,
    RoundJoin,
    Bevel,
    Miter,
};

struct StrokePiece
{
    double ax = 0.0;
    double ay = 0.0;
    double dx = 0.0; // unit direction
    double dy = 0.0;
    double length = 0.0;
    StrokeEnd start = StrokeEnd::Joined;
    StrokeEnd end = StrokeEnd::Joined;
    // At an end joined to a next piece: its direction and which side of this one is outside.
    double nextDx = 0.0;
    double nextDy = 0.0;
    double outerSide = 1.0;
    // After a corner: its join, the previous piece's direction and outer side.
    StrokeEnd startCorner = StrokeEnd::Joined;
    // Whether the insides of the corners at the start and the end meet within both pieces.
    bool innerStart = false;
    bool innerEnd = false;
    double previousDx = 0.0;
    double previousDy = 0.0;
    double previousOuterSide = 1.0;
    double previousLength = 0.0;
    double nextLength = 0.0;
    // How far the next piece turns away, as the sine of the turn; 1 past a right angle.
    double turnSin = 1.0;
    // Between these distances along it, no end or corner reaches a pixel: the band alone covers.
    double bandFrom = 0.0;
    double bandTo = 0.0;
    // The pieces of one subpath share a chain: their union is their largest coverage, the insides
    // of its corners worked out apart; chains that cross are united as edges across each other.
    int chain = 0;
    StrokeEdgeProfile profile;
};

struct StrokePen
{
    double half = 0.0;
    Qt::PenCapStyle cap = Qt::SquareCap;
    Qt::PenJoinStyle join = Qt::BevelJoin;
    double miterLimit = 2.0;
};

struct StrokeVertex
{
    double x = 0.0;
    double y = 0.0;
    // Whether it ends an element of the path, where a turn is a corner.
    bool elementEnd = false;
};

// The half of a disc's chord length integrated: the area under the upper half circle of radius r
// from 0 to x.
double discStrip(double r, double x)
{
    const double h = std::sqrt(std::max(0.0, r * r - x * x));
    return 0.5 * (x * h + r * r * std::asin(std::clamp(x / r, -1.0, 1.0)));
}

// The area of the disc of radius r about the origin inside the rectangle [x0, x1] x [y0, y1]:
// between the places where the circle crosses y0 or y1, the rectangle's edge or the circle bounds
// each side, and each is integrated exactly.
double discInRect(double r, double x0, double x1, double y0, double y1)
{
    x0 = std::max(x0, -r);
    x1 = std::min(x1, r);
    if (x0 >= x1)
        return 0.0;
    double cuts[6];
    int n = 0;
    cuts[n++] = x0;
    for (const double y : {y0, y1}) {
        if (std::fabs(y) >= r)
            continue;
        const double b = std::sqrt(r * r - y * y);
        for (const double x : {-b, b}) {
            if (x > x0 && x < x1)
                cuts[n++] = x;
        }
    }
    cuts[n++] = x1;
    for (int i = 1; i < n; ++i) {
        for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j)
            std::swap(cuts[j - 1], cuts[j]);
    }
    double area = 0.0;
    // The strip's integral at each cut, worked out once and only where the circle bounds a side.
    double strips[6];
    bool known[6] = {};
    const auto strip = [&](int i) {
        if (!known[i]) {
            strips[i] = discStrip(r, cuts[i]);
            known[i] = true;
        }
        return strips[i];
    };
    for (int i = 0; i + 1 < n; ++i) {
        const double a = cuts[i];
        const double b = cuts[i + 1];
        if (b <= a)
            continue;
        const double mid = (a + b) / 2.0;
        const double h = std::sqrt(std::max(0.0, r * r - mid * mid));
        const double top = std::min(y1, h);
        const double bottom = std::max(y0, -h);
        if (top <= bottom)
            continue;
        if (y1 < h && y0 > -h) {
            area += (y1 - y0) * (b - a);
            continue;
        }
        const double arc = strip(i + 1) - strip(i);
        area += (y1 < h ? y1 * (b - a) : arc) - (y0 > -h ? y0 * (b - a) : -arc);
    }
    return area;
}

// A pixel's coverage by the disc of radius half about a point, the pixel's centre at (px, py)
// from it: exact for a round cap or join, whose edge curves within a pixel; where the stroke's
// outline is almost straight (the ends of a curve's pieces), the straight edge at the distance
// from the point, for the angle towards it.
double discCoverage(double px, double py, double half, bool curved = true)
{
    const double r = std::sqrt(px * px + py * py);
    if (r <= half - kStrokePixelReach)
        return 1.0;
    if (r >= half + kStrokePixelReach)
        return 0.0;
    if (!curved)
        return StrokeEdgeProfile::along(px / r, py / r).area(half - r);
    return discInRect(half, px - 0.5, px + 0.5, py - 0.5, py + 0.5);
}

[[gnu::always_inline]] inline double bandCoverage(const StrokeEdgeProfile& profile, double s, double half)
{
    const double away = std::fabs(s);
    // The far side reaches the pixel only for a pen narrower than the pixel's diagonal.
    if (half >= kStrokePixelReach)
        return profile.area(half - away);
    return profile.area(half - away) - profile.area(-half - away);
}

// A pixel's coverage by the side of a bevel's chord towards its corner, (rx, ry) from the corner,
// between a piece along (dx, dy) and the next along (nextDx, nextDy): the chord joins the two
// outer corners, as far from the corner as half the width times the cosine of half the turn.
double bevelCoverage(double dx, double dy, double nextDx, double nextDy, double outerSide, double rx, double ry,
                     double half)
{
    double bx = -(dy + nextDy) * outerSide;
    double by = (dx + nextDx) * outerSide;
    const double norm = std::hypot(bx, by);
    if (norm < 1e-12)
        return 0.0;
    bx /= norm;
    by /= norm;
    return StrokeEdgeProfile::along(bx, by).area(half * (norm / 2.0) - (rx * bx + ry * by));
}

// The part of the unit pixel centred at the origin where a * x + b * y <= c for every plane.
struct StrokePlane
{
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

double pixelAreaWithin(const StrokePlane* planes, int count)
{
    double xs[16] = {-0.5, 0.5, 0.5, -0.5};
    double ys[16] = {-0.5, -0.5, 0.5, 0.5};
    int n = 4;
    for (int k = 0; k < count && n > 0; ++k) {
        const StrokePlane& plane = planes[k];
        double cx[16];
        double cy[16];
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            const double fi = plane.a * xs[i] + plane.b * ys[i] - plane.c;
            const double fj = plane.a * xs[j] + plane.b * ys[j] - plane.c;
            if (fi <= 0.0 && m < 15) {
                cx[m] = xs[i];
                cy[m++] = ys[i];
            }
            if ((fi < 0.0) != (fj < 0.0) && fi != fj && m < 15) {
                const double t = fi / (fi - fj);
                cx[m] = xs[i] + (xs[j] - xs[i]) * t;
                cy[m++] = ys[i] + (ys[j] - ys[i]) * t;
            }
        }
        n = m;
        std::copy(cx, cx + m, xs);
        std::copy(cy, cy + m, ys);
    }
    double twice = 0.0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        twice += xs[i] * ys[j] - xs[j] * ys[i];
    }
    return std::fabs(twice) / 2.0;
}

// The wedge outside a corner, past this piece's end (rx, ry from the corner) and before the next
// piece's start.
double cornerCoverage(const StrokePiece& piece, double rx, double ry, const StrokePen& pen)
{
    if (rx * piece.nextDx + ry * piece.nextDy >= 0.0)
        return 0.0;
    const double ox = -piece.dy * piece.outerSide;
    const double oy = piece.dx * piece.outerSide;
    const double nextOx = -piece.nextDy * piece.outerSide;
    const double nextOy = piece.nextDx * piece.outerSide;
    if (rx * ox + ry * oy < 0.0 && rx * nextOx + ry * nextOy < 0.0)
        return 0.0;
    if (piece.end == StrokeEnd::Miter) {
        const StrokeEdgeProfile next = StrokeEdgeProfile::along(nextOx, nextOy);
        return std::min(piece.profile.area(pen.half - (rx * ox + ry * oy)),
                        next.area(pen.half - (rx * nextOx + ry * nextOy)));
    }
    return bevelCoverage(piece.dx, piece.dy, piece.nextDx, piece.nextDy, piece.outerSide, rx, ry, pen.half);
}

// The disc's part past the cut for a pixel along an axis, from beyond, the pixel's distance past
// the cut, and its distance from the piece's line: asked for by every pixel round each cap of the
// peak markers, so tabulated once per width at a sixteenth of a pixel and read bilinearly, which
// strays by far less than a level of alpha.
class StrokeCapDiscTable
{
public:
    explicit StrokeCapDiscTable(double half)
        : half_(half)
        , columns_(static_cast<int>(std::ceil((half + 1.0) * kSteps)) + 2)
        , rows_(static_cast<int>(std::ceil((half + 1.0) * kSteps)) + 2)
        , values_(static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_))
    {
        for (int row = 0; row < rows_; ++row) {
            for (int column = 0; column < columns_; ++column) {
                const double beyond = column / kSteps - 0.5;
                const double s = row / kSteps;
                values_[static_cast<std::size_t>(row * columns_ + column)] =
                    beyond + 0.5 <= 0.0 ? 0.0
                                        : discInRect(half, std::max(beyond - 0.5, 0.0), beyond + 0.5, s - 0.5, s + 0.5);
            }
        }
    }

    double half() const { return half_; }

    double at(double beyond, double s) const
    {
        const double x = std::clamp((beyond + 0.5) * kSteps, 0.0, columns_ - 1.001);
        const double y = std::clamp(s * kSteps, 0.0, rows_ - 1.001);
        const int column = static_cast<int>(x);
        const int row = static_cast<int>(y);
        const double fx = x - column;
        const double fy = y - row;
        const double* top = values_.data() + static_cast<std::ptrdiff_t>(row) * columns_ + column;
        const double* bottom = top + columns_;
        return (top[0] * (1.0 - fx) + top[1] * fx) * (1.0 - fy) + (bottom[0] * (1.0 - fx) + bottom[1] * fx) * fy;
    }

private:
    static constexpr double kSteps = 16.0;
    double half_;
    int columns_;
    int rows_;
    std::vector<double> values_;
};

const StrokeCapDiscTable& capDiscTable(double half)
{
    thread_local std::vector<std::unique_ptr<StrokeCapDiscTable>> tables;
    for (const auto& table : tables) {
        if (table->half() == half)
            return *table;
    }
    // A few widths are in use at once; an odd one replaces the oldest.
    if (tables.size() >= 4)
        tables.erase(tables.begin());
    tables.push_back(std::make_unique<StrokeCapDiscTable>(half));
    return *tables.back();
}

// Next to a round cap: the band cut across at the cap's centre, and the disc past the cut. The
// disc's part past the cut is exact for a piece along an axis, where the pixel is a square in
// the piece's own terms too; otherwise the larger of the two.
double roundCapCoverage(const StrokePiece& piece, double band, double beyond, double s, double ex, double ey,
                        double half)
{
    const double cut = band * piece.profile.area(-beyond);
    const double fromCentre = ex * ex + ey * ey;
    if (fromCentre >= (half + kStrokePixelReach) * (half + kStrokePixelReach))
        return cut;
    if (half > kStrokePixelReach && fromCentre <= (half - kStrokePixelReach) * (half - kStrokePixelReach))
        return 1.0;
    if (piece.profile.cornerScale != 0.0)
        return std::max(cut, discCoverage(ex, ey, half));
    if (beyond + 0.5 <= 0.0)
        return cut;
    return cut + capDiscTable(half).at(beyond, std::fabs(s));
}

// Near a corner between a piece along (dx, dy) and the next along (nextDx, nextDy), the pixel
// (rx, ry) from it: on the outside, a bevel is the two outer sides and the chord, a miter the two
// outer sides, each a convex corner clipped out of the pixel exactly; on the inside, next to where
// the inner sides cross, the pixel less its part outside both. Elsewhere, coverage stands.
double cornerCoverageNear(StrokeEnd join, double dx, double dy, double nextDx, double nextDy, double outerSide,
                          bool insideMeets, double length, double nextLength, double rx, double ry, double half,
                          double coverage)
{
    const double ox = -dy * outerSide;
    const double oy = dx * outerSide;
    const double nextOx = -nextDy * outerSide;
    const double nextOy = nextDx * outerSide;
    const double out = rx * ox + ry * oy;
    const double nextOut = rx * nextOx + ry * nextOy;
    if (out > 0.0 || nextOut > 0.0) {
        const double reach = half + 1.5;
        if (join == StrokeEnd::RoundJoin || rx * rx + ry * ry > reach * reach)
            return coverage;
        StrokePlane planes[3] = {{ox, oy, half - out}, {nextOx, nextOy, half - nextOut}, {}};
        int count = 2;
        if (join == StrokeEnd::Bevel) {
            double bx = ox + nextOx;
            double by = oy + nextOy;
            const double norm = std::hypot(bx, by);
            if (norm < 1e-12)
                return coverage;
            bx /= norm;
            by /= norm;
            planes[count++] = {bx, by, half * (norm / 2.0) - (rx * bx + ry * by)};
        }
        return pixelAreaWithin(planes, count);
    }
    if (!insideMeets)
        return coverage;
    // Both inner sides cross the pixel (where they meet, or along the thin gap between them after
    // a sharp turn), within both pieces: the larger coverage of the two would miss the other's part.
    if (std::fabs(-out - half) > kStrokePixelReach || std::fabs(-nextOut - half) > kStrokePixelReach)
        return coverage;
    const double along = rx * dx + ry * dy;
    const double nextAlong = rx * nextDx + ry * nextDy;
    if (along < -length || nextAlong > nextLength)
        return coverage;
    const StrokePlane outside[2] = {{ox, oy, -half - out}, {nextOx, nextOy, -half - nextOut}};
    return 1.0 - pixelAreaWithin(outside, 2);
}

double pieceCoverage(const StrokePiece& piece, double px, double py, const StrokePen& pen)
{
    const double rx = px - piece.ax;
    const double ry = py - piece.ay;
    const double u = rx * piece.dx + ry * piece.dy;
    const double s = ry * piece.dx - rx * piece.dy;
    const double ex = px - (piece.ax + piece.dx * piece.length);
    const double ey = py - (piece.ay + piece.dy * piece.length);
    if (u < 0.0 && piece.start == StrokeEnd::Joined)
        return 0.0;
    if (u > piece.length) {
        switch (piece.end) {
        case StrokeEnd::Joined:
            return 0.0;
        case StrokeEnd::Smooth:
            return discCoverage(ex, ey, pen.half, false);
        case StrokeEnd::RoundJoin:
        case StrokeEnd::Bevel:
        case StrokeEnd::Miter:
            return cornerCoverageNear(piece.end, piece.dx, piece.dy, piece.nextDx, piece.nextDy, piece.outerSide,
                                      piece.innerEnd, piece.length, piece.nextLength, ex, ey, pen.half,
                                      piece.end == StrokeEnd::RoundJoin ? discCoverage(ex, ey, pen.half)
                                                                         : cornerCoverage(piece, ex, ey, pen));
        default:
            break;
        }
    }
    const double band = bandCoverage(piece.profile, s, pen.half);
    double coverage = band;
    const auto cut = [&](StrokeEnd end, double beyond, double cx, double cy, double along) {
        switch (end) {
        case StrokeEnd::Flat:
        case StrokeEnd::Square: {
            const double reach = end == StrokeEnd::Square ? pen.half : 0.0;
            const double across = piece.profile.area(reach - beyond);
            // Where both a side and the cut cross the pixel, the corner is clipped out exactly.
            if (across < 1.0 && coverage < 1.0 && across > 0.0 && coverage > 0.0) {
                const double nx = -piece.dy;
                const double ny = piece.dx;
                const StrokePlane planes[3] = {{nx, ny, pen.half - s},
                                               {-nx, -ny, pen.half + s},
                                               {along * piece.dx, along * piece.dy, reach - beyond}};
                coverage = pixelAreaWithin(planes, 3);
            } else {
                coverage *= across;
            }
            break;
        }
        case StrokeEnd::RoundCap:
            if (beyond > -kStrokePixelReach)
                coverage = roundCapCoverage(piece, band, beyond, s, cx, cy, pen.half);
            break;
        default:
            break;
        }
    };
    if (piece.startCorner != StrokeEnd::Joined)
        coverage = cornerCoverageNear(piece.startCorner, piece.previousDx, piece.previousDy, piece.dx, piece.dy,
                                      piece.previousOuterSide, piece.innerStart, piece.previousLength, piece.length, rx,
                                      ry, pen.half, coverage);
    cut(piece.start, -u, rx, ry, -1.0);
    cut(piece.end, u - piece.length, ex, ey, 1.0);
    if (piece.end == StrokeEnd::Bevel || piece.end == StrokeEnd::Miter || piece.end == StrokeEnd::RoundJoin)
        coverage = cornerCoverageNear(piece.end, piece.dx, piece.dy, piece.nextDx, piece.nextDy, piece.outerSide,
                                      piece.innerEnd, piece.length, piece.nextLength, ex, ey, pen.half, coverage);
    return coverage;
}

// How far past its ends and to its sides a piece can cover a pixel's centre.
struct StrokeReach
{
    double before = 0.0;
    double after = 0.0;
    double side = 0.0;
};

double endReach(StrokeEnd end, const StrokePen& pen, double turnSin)
{
    const double full = pen.half + kStrokePixelReach;
    switch (end) {
    case StrokeEnd::Joined:
        return 0.0;
    case StrokeEnd::Flat:
        return kStrokePixelReach;
    case StrokeEnd::Square:
    case StrokeEnd::RoundCap:
    case StrokeEnd::RoundJoin:
    case StrokeEnd::Bevel:
        return full;
    case StrokeEnd::Smooth:
        // A gentle turn leaves only a thin wedge past the end uncovered by the next piece: the
        // centres of the pixels in it lie within the turn's share of the reach.
        return std::min(full, full * turnSin + 0.02);
    case StrokeEnd::Miter:
        break;
    }
    return full;
}

// Visits the pixels whose centres lie within side of the line through (ax, ay) along the unit
// (dx, dy), from along0 to along1 along it, clipped to clip: a line of pixels at a time across the
// axis the line runs more along, each line's run found from the box's two pairs of sides.
template<bool ByColumns, typename Visit>
void forEachCentreInBox(double ax, double ay, double dx, double dy, double along0, double along1, double side,
                        const QRect& clip, Visit visit)
{
    const double am = ByColumns ? ax : ay;
    const double an = ByColumns ? ay : ax;
    const double dm = ByColumns ? dx : dy;
    const double dn = ByColumns ? dy : dx;
    const int clipLo = ByColumns ? clip.left() : clip.top();
    const int clipHi = ByColumns ? clip.right() : clip.bottom();
    const int minorLo = ByColumns ? clip.top() : clip.left();
    const int minorHi = ByColumns ? clip.bottom() : clip.right();
    const double spread = std::fabs(dn) * side;
    const double lo = am + std::min(dm * along0, dm * along1) - spread;
    const double hi = am + std::max(dm * along0, dm * along1) + spread;
    const int first = std::max(clipLo, static_cast<int>(std::ceil(std::max(lo - 0.5, clipLo - 1.0))));
    const int last = std::min(clipHi, static_cast<int>(std::floor(std::min(hi - 0.5, clipHi + 1.0))));
    const bool across = std::fabs(dn) > 1e-12;
    const double slope = dn / dm;
    const double width = std::fabs(side / dm);
    const double overDn = across ? 1.0 / dn : 0.0;
    for (int line = first; line <= last; ++line) {
        const double rm = line + 0.5 - am;
        // Within side of the line: |rn * dm - rm * dn| <= side.
        double from = rm * slope - width;
        double to = rm * slope + width;
        // Between the ends: along0 <= rm * dm + rn * dn <= along1.
        if (across) {
            double a = (along0 - rm * dm) * overDn;
            double b = (along1 - rm * dm) * overDn;
            if (a > b)
                std::swap(a, b);
            from = std::max(from, a);
            to = std::min(to, b);
        } else if (rm * dm < along0 || rm * dm > along1) {
            continue;
        }
        if (from > to)
            continue;
        const int a = std::max(minorLo, static_cast<int>(std::ceil(std::max(an + from - 0.5, minorLo - 1.0))));
        const int b = std::min(minorHi, static_cast<int>(std::floor(std::min(an + to - 0.5, minorHi + 1.0))));
        for (int k = a; k <= b; ++k) {
            if constexpr (ByColumns)
                visit(line, k);
            else
                visit(k, line);
        }
    }
}

// A step along a direction, normalised; none for a zero one.
bool stepAlong(QPointF direction, double length, QPointF& step)
{
    const double norm = std::hypot(direction.x(), direction.y());
    if (!(norm > 1e-9))
        return false;
    step = direction * (length / norm);
    return true;
}

void addCubic(std::vector<StrokeVertex>& points, QPointF p0, QPointF c1, QPointF c2, QPointF p3)
{
    const QPointF d1 = p0 - 2.0 * c1 + c2;
    const QPointF d2 = c1 - 2.0 * c2 + p3;
    const double bend = std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
    // A parameter step h strays at most 0.75 * bend * h^2 from the curve.
    const double wanted = std::ceil(std::sqrt(0.75 * bend / kStrokeFlatnessPx));
    const int n = std::clamp(static_cast<int>(std::isfinite(wanted) ? wanted : 1.0), 1, kStrokeMaxPiecesPerCubic);
    // A sliver along the curve's own tangent at each end, so that a cap or a join there, and
    // whether a joint is a corner at all, go by the tangent rather than by the first chord.
    QPointF startStep;
    QPointF endStep;
    const bool startTangent = n > 1 && (stepAlong(c1 - p0, kStrokeTangentPx, startStep)
                                        || stepAlong(c2 - p0, kStrokeTangentPx, startStep));
    const bool endTangent = n > 1 && (stepAlong(p3 - c2, kStrokeTangentPx, endStep)
                                      || stepAlong(p3 - c1, kStrokeTangentPx, endStep));
    if (startTangent)
        points.push_back({p0.x() + startStep.x(), p0.y() + startStep.y(), false});
    for (int i = 1; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        const double m = 1.0 - t;
        const QPointF p = m * m * m * p0 + 3.0 * m * m * t * c1 + 3.0 * m * t * t * c2 + t * t * t * p3;
        if (i == n && endTangent)
            points.push_back({p3.x() - endStep.x(), p3.y() - endStep.y(), false});
        points.push_back({p.x(), p.y(), i == n});
    }
}

// The pieces of one open subpath; false for one this does not draw.
bool addSubpath(std::vector<StrokePiece>& pieces, const std::vector<StrokeVertex>& raw, const StrokePen& pen,
                int& chain)
{
    std::vector<StrokeVertex> points;
    points.reserve(raw.size());
    for (const StrokeVertex& v : raw) {
        if (!points.empty() && v.x == points.back().x && v.y == points.back().y) {
            points.back().elementEnd = points.back().elementEnd || v.elementEnd;
            continue;
        }
        points.push_back(v);
    }
    if (raw.size() > 1 && points.size() < 2)
        return false; // a subpath of length zero: Qt may draw its caps as a dot
    if (points.size() < 2)
        return true;
    if (points.size() > 2 && points.front().x == points.back().x && points.front().y == points.back().y)
        return false; // closed: joined all round, no caps
    const std::size_t first = pieces.size();
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        StrokePiece piece;
        piece.ax = points[i].x;
        piece.ay = points[i].y;
        const double ex = points[i + 1].x - piece.ax;
        const double ey = points[i + 1].y - piece.ay;
        piece.length = std::hypot(ex, ey);
        piece.dx = ex / piece.length;
        piece.dy = ey / piece.length;
        piece.profile = StrokeEdgeProfile::along(piece.dx, piece.dy);
        pieces.push_back(piece);
    }
    const auto capEnd = [&pen] {
        switch (pen.cap) {
        case Qt::FlatCap:
            return StrokeEnd::Flat;
        case Qt::RoundCap:
            return StrokeEnd::RoundCap;
        default:
            return StrokeEnd::Square;
        }
    };
    pieces[first].start = capEnd();
    pieces.back().end = capEnd();
    ++chain;
    for (std::size_t i = first; i < pieces.size(); ++i) {
        pieces[i].chain = chain;
        if (i + 1 == pieces.size())
            break;
        StrokePiece& piece = pieces[i];
        const StrokePiece& next = pieces[i + 1];
        const double cross = piece.dx * next.dy - piece.dy * next.dx;
        const double dot = piece.dx * next.dx + piece.dy * next.dy;
        const bool corner = points[i - first + 1].elementEnd && (std::fabs(cross) > kStrokeCornerSin || dot < 0.0);
        const double shortest = 2.0 * pen.half + kStrokeCornerPiecePx;
        if (corner && (piece.length < shortest || next.length < shortest))
            return false; // corners too close together, as along a sharply bent polyline of short steps
        piece.end = StrokeEnd::Smooth;
        piece.nextDx = next.dx;
        piece.nextDy = next.dy;
        piece.nextLength = next.length;
        // Turning towards the normal's side (cross > 0 in y-down pixels) leaves the other side outside.
        piece.outerSide = cross > 0.0 ? -1.0 : 1.0;
        piece.turnSin = dot < 0.0 ? 1.0 : std::fabs(cross);
        if (corner) {
            switch (pen.join) {
            case Qt::RoundJoin:
                piece.end = StrokeEnd::RoundJoin;
                break;
            case Qt::MiterJoin: {
                // The miter reaches half the width over the cosine of half the turn; past the
                // limit, in widths, Qt cuts it off square, which this does not draw.
                const double cosHalf = std::sqrt(std::max(0.0, (1.0 + dot) / 2.0));
                if (!(cosHalf > 1e-9 && 0.5 / cosHalf <= pen.miterLimit))
                    return false;
                piece.end = StrokeEnd::Miter;
                break;
            }
            case Qt::SvgMiterJoin:
                return false;
            default:
                piece.end = StrokeEnd::Bevel;
                break;
            }
            StrokePiece& after = pieces[i + 1];
            after.startCorner = piece.end;
            after.previousDx = piece.dx;
            after.previousDy = piece.dy;
            after.previousOuterSide = piece.outerSide;
            after.previousLength = piece.length;
            // The insides meet half the width times the tangent of half the turn back along each.
            const double back = dot > -0.999 ? pen.half * std::fabs(cross) / (1.0 + dot) : 1e300;
            piece.innerEnd = back + 1.0 < piece.length && back + 1.0 < after.length;
            after.innerStart = piece.innerEnd;
        }
    }
    // An end reaches as far in as a cap's cut or the pixel's reach; a corner is left whole to its
    // own pieces.
    for (std::size_t i = first; i < pieces.size(); ++i) {
        StrokePiece& piece = pieces[i];
        const auto inward = [&pen, &piece](StrokeEnd end, bool corner) {
            if (corner)
                return piece.length + 1.0;
            switch (end) {
            case StrokeEnd::Joined:
            case StrokeEnd::Smooth:
                return 0.0;
            default:
                return kStrokePixelReach;
            }
        };
        piece.bandFrom = inward(piece.start, piece.startCorner != StrokeEnd::Joined);
        piece.bandTo = piece.length
                       - inward(piece.end, piece.end == StrokeEnd::Bevel || piece.end == StrokeEnd::Miter
                                               || piece.end == StrokeEnd::RoundJoin);
    }
    return true;
}

bool withinReach(QPointF p)
{
    return std::fabs(p.x()) <= kStrokeMaxCoordinate && std::fabs(p.y()) <= kStrokeMaxCoordinate;
}

// The stroke's pieces, or false for a path this does not draw.
bool strokePieces(const QPainterPath& path, const StrokePen& pen, QPointF shift, std::vector<StrokePiece>& pieces)
{
    std::vector<StrokeVertex> subpath;
    int chain = 0;
    QPointF last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        const QPointF p = QPointF(e.x, e.y) + shift;
        if (!withinReach(p))
            return false;
        if (e.isMoveTo()) {
            if (!addSubpath(pieces, subpath, pen, chain))
                return false;
            subpath.clear();
            subpath.push_back({p.x(), p.y(), true});
        } else if (e.isLineTo()) {
            subpath.push_back({p.x(), p.y(), true});
            if (subpath.size() + pieces.size() > kStrokeMaxPieces)
                return false;
        } else if (e.isCurveTo()) {
            if (i + 2 >= path.elementCount())
                return false;
            const QPointF c2 = QPointF(path.elementAt(i + 1).x, path.elementAt(i + 1).y) + shift;
            const QPointF end = QPointF(path.elementAt(i + 2).x, path.elementAt(i + 2).y) + shift;
            if (!withinReach(c2) || !withinReach(end))
                return false;
            addCubic(subpath, last, p, c2, end);
            if (subpath.size() + pieces.size() > kStrokeMaxPieces)
                return false;
            i += 2;
            last = end;
            continue;
        }
        last = p;
    }
    return addSubpath(pieces, subpath, pen, chain);
}

// Directions of pieces, modulo a half turn, as 1 to kStrokeDirections; 0 for none.
constexpr int kStrokeDirections = 250;

int directionTag(const StrokePiece& piece)
{
    double angle = std::atan2(piece.dy, piece.dx);
    if (angle < 0.0)
        angle += std::numbers::pi;
    return 1 + static_cast<int>(std::lround(angle / std::numbers::pi * (kStrokeDirections - 1))) % kStrokeDirections;
}

// Per pixel of the area, the chain and direction of the piece that gave it its coverage, kept
// between calls with only the marked pixels cleared after each.
struct StrokeOwnerMap
{
    std::vector<unsigned short> owners;
    std::vector<int> marked;
};

StrokeOwnerMap& strokeOwnerMap()
{
    thread_local StrokeOwnerMap map;
    return map;
}

// Two pieces of different chains that each cover part of a pixel: across each other (a marker's
// bars, a corner's inside) their edges split the pixel independently, and the union covers
// 1 - (1 - a)(1 - b); along each other, one's part holds the other's, the larger. Between, by the
// sine of the angle between them.
int unitedAlpha(int a, int b, int angleApart)
{
    static const auto sines = [] {
        std::array<double, kStrokeDirections> table{};
        for (int i = 0; i < kStrokeDirections; ++i)
            table[static_cast<std::size_t>(i)] = std::fabs(std::sin(i * std::numbers::pi / (kStrokeDirections - 1)));
        return table;
    }();
    const int larger = std::max(a, b);
    const int extra = std::min(a, b) - (a * b + 127) / 255;
    return larger + static_cast<int>(extra * sines[static_cast<std::size_t>(angleApart)] + 0.5);
}

QRgb scaledColour(QRgb colour, int alpha)
{
    const auto scale = [alpha](unsigned value) {
        const unsigned t = value * static_cast<unsigned>(alpha) + 128u;
        return (t + (t >> 8)) >> 8;
    };
    return qRgba(static_cast<int>(scale(qRed(colour))), static_cast<int>(scale(qGreen(colour))),
                 static_cast<int>(scale(qBlue(colour))), static_cast<int>(scale(qAlpha(colour))));
}

} // namespace

bool rasteriseStroke(QImage& image, const QPainterPath& path, const QPen& pen, QPointF shift, const QRect& clip,
                     QRgb colour)
{
    if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern || !(pen.widthF() > 1.0)
        || image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    const StrokePen strokePen{pen.widthF() / 2.0, pen.capStyle(), pen.joinStyle(), pen.miterLimit()};
    std::vector<StrokePiece> pieces;
    if (!strokePieces(path, strokePen, shift, pieces))
        return false;
    const QRect area = clip & image.rect();
    if (area.isEmpty())
        return true;
    // The image's pixels by coverage: a pixel's colour grows with its alpha, so the larger alpha
    // is the larger coverage.
    QRgb shades[256];
    for (int alpha = 0; alpha < 256; ++alpha)
        shades[alpha] = scaledColour(colour, alpha);
    const auto bytesPerLine = image.bytesPerLine();
    uchar* bits = image.bits();
    if (pieces.empty())
        return true;
    // One chain needs no owners: its union is the largest coverage.
    const bool oneChain = pieces.front().chain == pieces.back().chain;
    StrokeOwnerMap& owners = strokeOwnerMap();
    const auto mapWidth = static_cast<std::size_t>(area.width());
    const std::size_t mapSize = mapWidth * static_cast<std::size_t>(area.height());
    if (!oneChain && owners.owners.size() < mapSize)
        owners.owners.resize(mapSize, 0);
    for (const StrokePiece& piece : pieces) {
        StrokeReach reach;
        reach.before = endReach(piece.start, strokePen, 1.0);
        reach.after = endReach(piece.end, strokePen, piece.turnSin);
        reach.side = strokePen.half + kStrokePixelReach;
        if (piece.end == StrokeEnd::Miter) {
            const double cosHalf =
                std::sqrt(std::max(0.0, (1.0 + piece.dx * piece.nextDx + piece.dy * piece.nextDy) / 2.0));
            reach.after = strokePen.half / cosHalf + kStrokePixelReach;
            reach.side = std::max(reach.side, reach.after);
        }
        const int direction = oneChain ? 0 : directionTag(piece);
        const auto owner = static_cast<unsigned short>(((piece.chain & 0xff) << 8) | direction);
        // Inlined into the walk over the pixels: called apart, the call costs a fifth of the
        // stroke.
        const auto visit = [&](int x, int y) __attribute__((always_inline)) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            const double u = (px - piece.ax) * piece.dx + (py - piece.ay) * piece.dy;
            // Most pixels lie along a piece with no end of its own near.
            const double coverage =
                u >= piece.bandFrom && u <= piece.bandTo
                    ? bandCoverage(piece.profile, (py - piece.ay) * piece.dx - (px - piece.ax) * piece.dy,
                                   strokePen.half)
                    : pieceCoverage(piece, px, py, strokePen);
            int alpha = std::min(static_cast<int>(coverage * 255.0 + 0.5), 255);
            if (alpha <= 0)
                return;
            auto* pixel = reinterpret_cast<QRgb*>(bits + static_cast<qsizetype>(y) * bytesPerLine) + x;
            const int before = qAlpha(*pixel);
            if (oneChain) {
                if (alpha > before)
                    *pixel = shades[alpha];
                return;
            }
            const std::size_t at = static_cast<std::size_t>(y - area.top()) * mapWidth
                                   + static_cast<std::size_t>(x - area.left());
            unsigned short& previous = owners.owners[at];
            if (before > 0 && before < 255 && alpha < 255 && previous != 0 && (previous >> 8) != (owner >> 8)) {
                const int apart = std::abs((previous & 0xff) - direction);
                alpha = unitedAlpha(before, alpha, std::min(apart, kStrokeDirections - 1 - apart));
            } else if (alpha <= before) {
                return;
            }
            if (previous == 0)
                owners.marked.push_back(static_cast<int>(at));
            previous = owner;
            *pixel = shades[alpha];
        };
        if (std::fabs(piece.dx) >= std::fabs(piece.dy))
            forEachCentreInBox<true>(piece.ax, piece.ay, piece.dx, piece.dy, -reach.before, piece.length + reach.after,
                                     reach.side, area, visit);
        else
            forEachCentreInBox<false>(piece.ax, piece.ay, piece.dx, piece.dy, -reach.before,
                                      piece.length + reach.after, reach.side, area, visit);
    }
    for (const int at : owners.marked)
        owners.owners[static_cast<std::size_t>(at)] = 0;
    owners.marked.clear();
    return true;
}
