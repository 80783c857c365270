#pragma once

// A cubic segment of a path, cut in halves until each part is as flat and turns as little as its
// user needs: the level curve's stroke is drawn along the chords of such parts, and a layered path
// marks the tiles its stroke can touch by them.

#include <QPointF>

#include <algorithm>
#include <cmath>
#include <utility>

struct EqCubic
{
    QPointF p0;
    QPointF c1;
    QPointF c2;
    QPointF p3;

    QPointF at(double t) const
    {
        const double u = 1.0 - t;
        return u * u * u * p0 + 3.0 * u * u * t * c1 + 3.0 * u * t * t * c2 + t * t * t * p3;
    }

    // The farthest its control points lie from its chord: the curve, within their hull, lies as
    // close.
    double chordDistance() const { return std::sqrt(std::max(fromChord2(c1), fromChord2(c2))); }

    // Whether its tangents, each within the cone of its control polygon's sides, lie within a
    // turn of sine turnSin of one another, less than a right angle apart.
    bool turnsWithin(double turnSin) const
    {
        const QPointF sides[3] = {c1 - p0, c2 - c1, p3 - c2};
        for (int i = 0; i < 3; ++i) {
            for (int j = i + 1; j < 3; ++j) {
                const QPointF& a = sides[i];
                const QPointF& b = sides[j];
                const double cross = a.x() * b.y() - a.y() * b.x();
                const double dot = QPointF::dotProduct(a, b);
                const double lengths2 = QPointF::dotProduct(a, a) * QPointF::dotProduct(b, b);
                if (lengths2 > 0.0 && (dot <= 0.0 || cross * cross > turnSin * turnSin * lengths2))
                    return false;
            }
        }
        return true;
    }

    std::pair<EqCubic, EqCubic> halves() const
    {
        const QPointF a = (p0 + c1) / 2.0;
        const QPointF b = (c1 + c2) / 2.0;
        const QPointF c = (c2 + p3) / 2.0;
        const QPointF ab = (a + b) / 2.0;
        const QPointF bc = (b + c) / 2.0;
        const QPointF mid = (ab + bc) / 2.0;
        return {EqCubic{p0, a, ab, mid}, EqCubic{mid, bc, c, p3}};
    }

    // Cuts it in halves until each part lies within tolerance of its chord and, when maxTurnSin is
    // below 1, turns by at most that, or until maxDepth halvings, and calls visit (part, whether it
    // is that fine) with each part in order while visit returns true; returns whether it did.
    template<typename Visit> bool subdivide(double tolerance, double maxTurnSin, int maxDepth, Visit& visit) const
    {
        const bool fine = std::max(fromChord2(c1), fromChord2(c2)) <= tolerance * tolerance
                          && (maxTurnSin >= 1.0 || turnsWithin(maxTurnSin));
        if (fine || maxDepth <= 0)
            return visit(*this, fine);
        const auto [first, second] = halves();
        return first.subdivide(tolerance, maxTurnSin, maxDepth - 1, visit)
               && second.subdivide(tolerance, maxTurnSin, maxDepth - 1, visit);
    }

private:
    // The square of the distance of p from the chord.
    double fromChord2(QPointF p) const
    {
        const QPointF chord = p3 - p0;
        const QPointF r = p - p0;
        const double length2 = chord.x() * chord.x() + chord.y() * chord.y();
        const double t = length2 > 0.0 ? std::clamp((r.x() * chord.x() + r.y() * chord.y()) / length2, 0.0, 1.0) : 0.0;
        const QPointF off = r - t * chord;
        return QPointF::dotProduct(off, off);
    }
};
