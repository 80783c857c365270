// The stroke as the union of its pieces, each chord of the flattened curve a band of the pen's
// width along it, and a pixel given the largest coverage any piece gives it. A pixel's coverage by
// one straight edge is exact: the area of the unit square on the inner side of a line at the
// pixel's signed distance from it, for the line's angle; a pen of 1.5 px or more has at most one
// side of a band through a pixel. The largest coverage is the union's where the pieces meet at
// small turns and the curve bends gently: its edges are then nearly straight across a pixel. A
// curve running one way along an axis keeps its parts far apart along it apart on the image, so
// no two of them share a pixel. Near each end of the path, the pieces are cut across at the end's
// tangent and the cap, a half square or a half disc worked out exactly, is added beyond the cut.

#include "ui/eq_editor/eq_stroke_raster.h"

#include "ui/eq_editor/eq_cubic.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace {

// How far a chord may stray from its cubic, in pixels: a few levels of alpha at most.
constexpr double kStrokeFlatnessPx = 0.05;
// How far the tangents within a chord's part of a cubic may turn (the sine of the turn): the pieces
// of a bend meet at small enough turns that the larger of two pieces' coverages is their union's.
constexpr double kStrokeMaxTurnSin = 0.1;
constexpr int kStrokeMaxDepth = 16;
// A bend is drawn where its inner side stays this far from the curve's centre of curvature, so
// that the inner edge is nearly straight across a pixel; a sharper one, a cusp or a corner is Qt's.
constexpr double kStrokeMinBendPx = 1.25;
constexpr double kStrokeMinWidthPx = 1.5;
// More pieces than the level curve ever has, by far.
constexpr std::size_t kStrokeMaxPieces = std::size_t{1} << 16;
// Farther out than any screen: such a path is left to Qt.
constexpr double kStrokeMaxCoordinatePx = 1e6;
// The farthest a pixel's centre can be from a line that still crosses the pixel.
constexpr double kStrokePixelReach = 0.7072;

// The area of the unit pixel on the side of a line where the signed distance from its centre,
// along the line's normal, is below t: the distribution of a square's points projected on the
// normal, a trapezoid whose shape depends only on the normal's angle.
struct StrokeEdgeProfile
{
    double inner = 0.5; // half the flat top of the trapezoid
    double outer = 0.5; // half its base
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

// The points (x, y) of the pixel, centred at the origin, with a * x + b * y <= c.
struct StrokePlane
{
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

// The pixel clipped by every plane, as a convex polygon of at most four vertices more than planes.
struct StrokePolygon
{
    double xs[12] = {-0.5, 0.5, 0.5, -0.5};
    double ys[12] = {-0.5, -0.5, 0.5, 0.5};
    int count = 4;

    void clip(const StrokePlane& plane)
    {
        double cx[12];
        double cy[12];
        int m = 0;
        for (int i = 0; i < count; ++i) {
            const int j = (i + 1) % count;
            const double fi = plane.a * xs[i] + plane.b * ys[i] - plane.c;
            const double fj = plane.a * xs[j] + plane.b * ys[j] - plane.c;
            if (fi <= 0.0) {
                cx[m] = xs[i];
                cy[m++] = ys[i];
            }
            if ((fi < 0.0) != (fj < 0.0) && fi != fj) {
                const double t = fi / (fi - fj);
                cx[m] = xs[i] + (xs[j] - xs[i]) * t;
                cy[m++] = ys[i] + (ys[j] - ys[i]) * t;
            }
        }
        count = std::min(m, 11);
        std::copy(cx, cx + count, xs);
        std::copy(cy, cy + count, ys);
    }

    double area() const
    {
        double twice = 0.0;
        for (int i = 0; i < count; ++i) {
            const int j = (i + 1) % count;
            twice += xs[i] * ys[j] - xs[j] * ys[i];
        }
        return std::fabs(twice) / 2.0;
    }

    // The area inside the disc of radius r about (cx, cy): the signed areas of the disc's parts in
    // the triangles from its centre to each edge, summed.
    double areaInDisc(double cx, double cy, double r) const
    {
        const auto sector = [r](double ax, double ay, double bx, double by) {
            return 0.5 * r * r * std::atan2(ax * by - ay * bx, ax * bx + ay * by);
        };
        double total = 0.0;
        for (int i = 0; i < count; ++i) {
            const int j = (i + 1) % count;
            const double ax = xs[i] - cx;
            const double ay = ys[i] - cy;
            const double bx = xs[j] - cx;
            const double by = ys[j] - cy;
            const double ex = bx - ax;
            const double ey = by - ay;
            const double a = ex * ex + ey * ey;
            if (a < 1e-18)
                continue;
            // Where the edge a + t (b - a) crosses the circle.
            const double half = ax * ex + ay * ey;
            const double c = ax * ax + ay * ay - r * r;
            const double discriminant = half * half - a * c;
            if (discriminant <= 0.0) {
                total += sector(ax, ay, bx, by);
                continue;
            }
            const double root = std::sqrt(discriminant);
            const double t0 = std::max((-half - root) / a, 0.0);
            const double t1 = std::min((-half + root) / a, 1.0);
            if (t0 >= t1) {
                total += sector(ax, ay, bx, by);
                continue;
            }
            const double px = ax + ex * t0;
            const double py = ay + ey * t0;
            const double qx = ax + ex * t1;
            const double qy = ay + ey * t1;
            total += sector(ax, ay, px, py) + 0.5 * (px * qy - py * qx) + sector(qx, qy, bx, by);
        }
        return std::fabs(total);
    }
};

struct StrokePen
{
    double half = 0.0;
    bool round = false;
};

// An end of the path: its point and the curve's tangent there, pointing out of the path.
struct StrokeCap
{
    QPointF at;
    QPointF out;
};

struct StrokePiece
{
    double ax = 0.0;
    double ay = 0.0;
    double dx = 0.0; // unit direction
    double dy = 0.0;
    double length = 0.0;
    // How far past its end lie the pixels, outside the turn, that the next piece leaves to it.
    double reachAfter = 0.0;
    // Near the path's start or end along it: what it covers within reach of that cap is cut off
    // at the path's end there.
    bool nearCap[2] = {false, false};
    // It starts or ends the path: its band goes on to the cap's cut.
    bool first = false;
    bool last = false;
    StrokeEdgeProfile profile;
};

// The plane of a pixel, centre p, on the inside of the cut at the path's end.
StrokePlane frontOfCap(const StrokeCap& cap, QPointF p)
{
    return {cap.out.x(), cap.out.y(), -QPointF::dotProduct(p - cap.at, cap.out)};
}

// The cuts at the path's ends that pass near a pixel: at most one each.
struct StrokeCuts
{
    StrokePlane planes[2];
    bool near[2] = {false, false};

    bool any() const { return near[0] || near[1]; }

    // The area of the pixel inside the edge and the cuts.
    double clippedArea(const StrokePlane& edge) const
    {
        StrokePolygon pixel;
        for (int i = -1; i < 2 && pixel.count > 2; ++i) {
            if (i >= 0 && !near[i])
                continue;
            const StrokePlane& plane = i < 0 ? edge : planes[i];
            if (plane.c <= -kStrokePixelReach)
                return 0.0;
            if (plane.c < kStrokePixelReach)
                pixel.clip(plane);
        }
        return pixel.count > 2 ? pixel.area() : 0.0;
    }
};

// A pixel's coverage by a piece, its centre (rx, ry) from the piece's start: along the piece, and
// past the path's ends up to the cap's cut, the band's side; past another end, where the next
// piece turns a little, the round join's edge, nearly straight across a pixel, at the pixel's
// distance from the joint, for the angle towards it.
double pieceCoverage(const StrokePiece& piece, double rx, double ry, double half, const StrokeCuts& cuts)
{
    const double u = rx * piece.dx + ry * piece.dy;
    // Past an end of the path and away from its cut, only the cap reaches.
    if ((u < 0.0 && piece.first && !cuts.near[0]) || (u > piece.length && piece.last && !cuts.near[1]))
        return 0.0;
    StrokePlane edge;
    StrokeEdgeProfile profile = piece.profile;
    if ((u < 0.0 && !piece.first) || (u > piece.length && !piece.last)) {
        const double ex = u < 0.0 ? rx : rx - piece.dx * piece.length;
        const double ey = u < 0.0 ? ry : ry - piece.dy * piece.length;
        const double r = std::sqrt(ex * ex + ey * ey);
        if (r >= half + kStrokePixelReach)
            return 0.0;
        // The pen is wider than the pixel's diagonal: a pixel centred on the joint is inside.
        if (r <= half - kStrokePixelReach)
            return cuts.any() ? cuts.clippedArea({0.0, 0.0, 1.0}) : 1.0;
        edge = {ex / r, ey / r, half - r};
        if (!cuts.any())
            profile = StrokeEdgeProfile::along(edge.a, edge.b);
    } else {
        const double s = ry * piece.dx - rx * piece.dy;
        const double side = s < 0.0 ? -1.0 : 1.0;
        edge = {-piece.dy * side, piece.dx * side, half - std::fabs(s)};
    }
    if (!cuts.any())
        return edge.c >= kStrokePixelReach ? 1.0 : profile.area(edge.c);
    return cuts.clippedArea(edge);
}

// What lies beyond the cut at the path's end in the pixel, centre p: a square cap's half square
// or a round cap's half disc.
double capCoverage(const StrokeCap& cap, QPointF p, const StrokePen& pen)
{
    const QPointF r = p - cap.at;
    const double beyond = QPointF::dotProduct(r, cap.out);
    const QPointF normal(-cap.out.y(), cap.out.x());
    const double s = QPointF::dotProduct(r, normal);
    const StrokePlane planes[4] = {
        {-cap.out.x(), -cap.out.y(), beyond},
        {cap.out.x(), cap.out.y(), pen.round ? 1.0 : pen.half - beyond},
        {normal.x(), normal.y(), pen.half - s},
        {-normal.x(), -normal.y(), pen.half + s},
    };
    StrokePolygon pixel;
    for (const StrokePlane& plane : planes) {
        if (plane.c <= -kStrokePixelReach)
            return 0.0;
        if (plane.c < kStrokePixelReach)
            pixel.clip(plane);
    }
    if (pixel.count <= 2)
        return 0.0;
    return pen.round ? pixel.areaInDisc(-r.x(), -r.y(), pen.half) : pixel.area();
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
    // The first and the last centre within [lo, hi] and [from, to]: held within an int's reach
    // before the cast.
    const auto firstCentre = [](double lo, int from) {
        return std::max(from, static_cast<int>(std::ceil(std::clamp(lo - 0.5, from - 1.0, 2e9))));
    };
    const auto lastCentre = [](double hi, int to) {
        return std::min(to, static_cast<int>(std::floor(std::clamp(hi - 0.5, -2e9, to + 1.0))));
    };
    const double spread = std::fabs(dn) * side;
    const int first = firstCentre(am + std::min(dm * along0, dm * along1) - spread, clipLo);
    const int last = lastCentre(am + std::max(dm * along0, dm * along1) + spread, clipHi);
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
        const int a = firstCentre(an + from, minorLo);
        const int b = lastCentre(an + to, minorHi);
        for (int k = a; k <= b; ++k) {
            if constexpr (ByColumns)
                visit(line, k);
            else
                visit(k, line);
        }
    }
}

bool withinReach(QPointF p)
{
    return std::fabs(p.x()) <= kStrokeMaxCoordinatePx && std::fabs(p.y()) <= kStrokeMaxCoordinatePx;
}

// The path's points moved by shift, or false for a path this does not draw: one subpath of
// cubics, open, every point finite and within reach.
bool strokeOutline(const QPainterPath& path, QPointF shift, std::vector<QPointF>& points)
{
    const int count = path.elementCount();
    if (count < 4 || (count - 1) % 3 != 0)
        return false;
    points.clear();
    for (int i = 0; i < count; ++i) {
        const QPainterPath::Element& e = path.elementAt(i);
        const auto expected = i == 0       ? QPainterPath::MoveToElement
                              : i % 3 == 1 ? QPainterPath::CurveToElement
                                           : QPainterPath::CurveToDataElement;
        const QPointF p = QPointF(e.x, e.y) + shift;
        if (e.type != expected || !withinReach(p)) // NaN included
            return false;
        points.push_back(p);
    }
    // A subpath that ends where it starts is closed: joined there, not capped.
    return points.front() != points.back();
}

// The unit direction from an end of a cubic towards the first of its other points apart from it;
// none for a cubic of one point.
QPointF unitTowards(QPointF from, std::initializer_list<QPointF> points)
{
    for (const QPointF& p : points) {
        const double length = QLineF(from, p).length();
        if (length > 1e-9)
            return (p - from) / length;
    }
    return {};
}

// The flattened path's vertices, each apart from the one before, and its caps; false for a path
// that bends more sharply than a smooth curve, or takes more pieces than the level curve ever does.
bool strokeVertices(const std::vector<QPointF>& outline, const StrokePen& pen, std::vector<QPointF>& vertices,
                    StrokeCap (&caps)[2])
{
    vertices.clear();
    vertices.push_back(outline.front());
    const auto add = [&vertices](const EqCubic& part, bool fine) {
        const QPointF p = part.p3;
        const QPointF step = p - vertices.back();
        if (QPointF::dotProduct(step, step) > 1e-12)
            vertices.push_back(p);
        return fine && vertices.size() <= kStrokeMaxPieces;
    };
    for (std::size_t at = 0; at + 3 < outline.size(); at += 3) {
        const EqCubic cubic{outline[at], outline[at + 1], outline[at + 2], outline[at + 3]};
        if (!cubic.subdivide(kStrokeFlatnessPx, kStrokeMaxTurnSin, kStrokeMaxDepth, add))
            return false;
    }
    if (vertices.size() < 2)
        return false; // of length zero: Qt may draw its caps as a dot
    // Every turn, where two cubics meet too, as gentle as a circle of the least radius allows.
    for (std::size_t i = 1; i + 1 < vertices.size(); ++i) {
        const QPointF a = vertices[i] - vertices[i - 1];
        const QPointF b = vertices[i + 1] - vertices[i];
        const double cross = a.x() * b.y() - a.y() * b.x();
        const QPointF across = vertices[i + 1] - vertices[i - 1];
        // The radius of the circle through the three points is |across| / (2 sin turn), and
        // sin turn = cross / (|a| |b|): compared squared.
        const double least = 2.0 * (pen.half + kStrokeMinBendPx);
        if (QPointF::dotProduct(a, b) <= 0.0
            || cross * cross * least * least
                   > QPointF::dotProduct(across, across) * QPointF::dotProduct(a, a) * QPointF::dotProduct(b, b))
            return false;
    }
    // Running one way along an axis all along, a curve that bends no more sharply than that
    // circle keeps its parts far apart along it apart on the image: two that shared a pixel would
    // need more than the larger of their coverages.
    const auto oneWay = [&vertices](auto coordinate) {
        bool up = true;
        bool down = true;
        for (std::size_t i = 0; i + 1 < vertices.size(); ++i) {
            up = up && coordinate(vertices[i + 1]) >= coordinate(vertices[i]);
            down = down && coordinate(vertices[i + 1]) <= coordinate(vertices[i]);
        }
        return up || down;
    };
    if (!oneWay([](QPointF p) { return p.x(); }) && !oneWay([](QPointF p) { return p.y(); }))
        return false;
    // The caps go across the tangents at the ends; an end cubic of one point has none.
    const std::size_t last = outline.size() - 1;
    caps[0] = {outline.front(), -unitTowards(outline[0], {outline[1], outline[2], outline[3]})};
    caps[1] = {outline.back(), -unitTowards(outline[last], {outline[last - 1], outline[last - 2], outline[last - 3]})};
    return !caps[0].out.isNull() && !caps[1].out.isNull();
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
    const QRect area = clip & image.rect();
    const double width = pen.widthF();
    if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern
        || (pen.capStyle() != Qt::SquareCap && pen.capStyle() != Qt::RoundCap)
        || image.format() != QImage::Format_ARGB32_Premultiplied || qAlpha(colour) != 255
        || !(width >= kStrokeMinWidthPx) || !(width <= std::min(area.width(), area.height())) || !std::isfinite(shift.x())
        || !std::isfinite(shift.y()))
        return false;
    const StrokePen strokePen{width / 2.0, pen.capStyle() == Qt::RoundCap};
    thread_local std::vector<QPointF> outline;
    thread_local std::vector<QPointF> vertices;
    StrokeCap caps[2];
    if (!strokeOutline(path, shift, outline) || !strokeVertices(outline, strokePen, vertices, caps))
        return false;

    // The pixels whose area a cap's half square or half disc can reach, where the pieces near that
    // end along the path are cut at it and the cap is added beyond.
    const double side = strokePen.half + kStrokePixelReach;
    const double capZone = std::numbers::sqrt2 * strokePen.half + kStrokePixelReach;
    thread_local std::vector<StrokePiece> pieces;
    pieces.clear();
    double along = 0.0;
    for (std::size_t i = 0; i + 1 < vertices.size(); ++i) {
        StrokePiece piece;
        piece.ax = vertices[i].x();
        piece.ay = vertices[i].y();
        const QPointF d = vertices[i + 1] - vertices[i];
        piece.length = std::sqrt(QPointF::dotProduct(d, d));
        piece.dx = d.x() / piece.length;
        piece.dy = d.y() / piece.length;
        piece.profile = StrokeEdgeProfile::along(piece.dx, piece.dy);
        piece.nearCap[0] = along < capZone + side;
        along += piece.length;
        if (!pieces.empty()) {
            // Past its end, the wedge outside the turn that the next piece's band leaves out.
            StrokePiece& previous = pieces.back();
            const double turnSin = std::fabs(previous.dx * piece.dy - previous.dy * piece.dx);
            previous.reachAfter = std::min(side, side * turnSin + 0.02);
        }
        pieces.push_back(piece);
    }
    double toEnd = 0.0;
    for (auto piece = pieces.rbegin(); piece != pieces.rend() && toEnd < capZone + side; ++piece) {
        piece->nearCap[1] = true;
        toEnd += piece->length;
    }
    pieces.front().first = true;
    pieces.back().last = true;

    // The image's pixels by coverage: a pixel's colour grows with its alpha, so the larger alpha
    // is the larger coverage.
    QRgb shades[256];
    for (int alpha = 0; alpha < 256; ++alpha)
        shades[alpha] = scaledColour(colour, alpha);
    const auto bytesPerLine = image.bytesPerLine();
    uchar* bits = image.bits();
    const auto pixelAt = [&](int x, int y) {
        return reinterpret_cast<QRgb*>(bits + static_cast<qsizetype>(y) * bytesPerLine) + x;
    };
    const auto raise = [&](QRgb* pixel, double coverage) {
        const int alpha = std::min(static_cast<int>(coverage * 255.0 + 0.5), 255);
        if (alpha > qAlpha(*pixel))
            *pixel = shades[alpha];
    };
    for (const StrokePiece& piece : pieces) {
        // Inlined into the walk over the pixels: called apart, the call costs a fifth of the
        // stroke.
        const auto visit = [&](int x, int y) __attribute__((always_inline)) {
            const double rx = x + 0.5 - piece.ax;
            const double ry = y + 0.5 - piece.ay;
            const double u = rx * piece.dx + ry * piece.dy;
            // Most pixels lie along a piece, away from the path's ends: the band's side alone.
            if (!piece.nearCap[0] && !piece.nearCap[1] && u >= 0.0 && u <= piece.length) {
                raise(pixelAt(x, y), piece.profile.area(strokePen.half - std::fabs(ry * piece.dx - rx * piece.dy)));
                return;
            }
            StrokeCuts cuts;
            const QPointF centre(x + 0.5, y + 0.5);
            for (int end = 0; end < 2; ++end) {
                const QPointF off = centre - caps[end].at;
                if (piece.nearCap[end] && QPointF::dotProduct(off, off) < capZone * capZone) {
                    cuts.near[end] = true;
                    cuts.planes[end] = frontOfCap(caps[end], centre);
                }
            }
            raise(pixelAt(x, y), pieceCoverage(piece, rx, ry, strokePen.half, cuts));
        };
        const double before = piece.first ? side : 0.0;
        const double after = piece.length + (piece.last ? side : piece.reachAfter);
        if (std::fabs(piece.dx) >= std::fabs(piece.dy))
            forEachCentreInBox<true>(piece.ax, piece.ay, piece.dx, piece.dy, -before, after, side, area, visit);
        else
            forEachCentreInBox<false>(piece.ax, piece.ay, piece.dx, piece.dy, -before, after, side, area, visit);
    }
    // Beyond the cuts, each cap, added to what the pieces cover in front of it.
    for (const StrokeCap& cap : caps) {
        const QRect zone = QRectF(cap.at.x() - capZone, cap.at.y() - capZone, 2.0 * capZone, 2.0 * capZone)
                               .toAlignedRect()
                           & area;
        for (int y = zone.top(); y <= zone.bottom(); ++y) {
            for (int x = zone.left(); x <= zone.right(); ++x) {
                const QPointF centre(x + 0.5, y + 0.5);
                const QPointF off = centre - cap.at;
                if (QPointF::dotProduct(off, off) >= capZone * capZone)
                    continue;
                const double beyond = capCoverage(cap, centre, strokePen);
                if (beyond > 0.0) {
                    QRgb* pixel = pixelAt(x, y);
                    raise(pixel, std::min(qAlpha(*pixel) / 255.0 + beyond, 1.0));
                }
            }
        }
    }
    return true;
}
