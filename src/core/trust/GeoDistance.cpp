/*
 * Computes the distance between two points given in degrees in two ways. One is a fast haversine
 * on a sphere. The other is Vincenty's iterative inverse on the WGS-84 ellipsoid, which returns
 * nothing rather than a number it could not settle. The radius test builds on the ellipsoid
 * result, so a pair that does not converge, or that has a non-finite input, never counts as
 * inside.
 */
#include "core/trust/GeoDistance.h"

#include <cmath>
#include <numbers>

namespace quillora {
namespace {

constexpr double kWgs84A = 6378137.0;
constexpr double kWgs84F = 1.0 / 298.257223563;
// Semi-minor axis from the semi-major axis and the flattening: 6378137 × (1 − 1/298.257223563) ≈
// 6356752.314 m.
constexpr double kWgs84B = kWgs84A * (1.0 - kWgs84F);
// Converging points need a handful of rounds; nearly antipodal ones may never
// settle, and those are reported as not computable.
constexpr int kVincentyMaxIterations = 200;
// Bound on the change of lambda between rounds, in radians; 1e-12 rad is about 6 micrometres along
// the Earth's surface.
constexpr double kVincentyTolerance = 1e-12;

double radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

} // namespace

double greatCircleDistanceMeters(double lat1, double lon1, double lat2, double lon2)
{
    const double dLat = radians(lat2 - lat1);
    const double dLon = radians(lon2 - lon1);
    const double a = std::sin(dLat / 2) * std::sin(dLat / 2)
        + std::cos(radians(lat1)) * std::cos(radians(lat2)) * std::sin(dLon / 2) * std::sin(dLon / 2);
    const double c = 2 * std::atan2(std::sqrt(a), std::sqrt(1 - a));
    return kGreatCircleEarthRadiusMeters * c;
}

std::optional<double> geodesicDistanceMeters(double lat1, double lon1, double lat2, double lon2)
{
    if (!std::isfinite(lat1) || !std::isfinite(lon1) || !std::isfinite(lat2) || !std::isfinite(lon2))
        return std::nullopt;
    const double L = radians(lon2 - lon1);
    // Reduced latitudes on the auxiliary sphere: tan U = (1 − f) · tan φ.
    const double U1 = std::atan((1 - kWgs84F) * std::tan(radians(lat1)));
    const double U2 = std::atan((1 - kWgs84F) * std::tan(radians(lat2)));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1);
    const double sinU2 = std::sin(U2), cosU2 = std::cos(U2);

    // Lambda starts at the longitude difference and is refined each round; the sigma, cosSqAlpha
    // and cos2SigmaM of the last round feed the series after the loop.
    double lambda = L;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    bool converged = false;
    for (int i = 0; i < kVincentyMaxIterations; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        const double t1 = cosU2 * sinLambda;
        const double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
        sinSigma = std::sqrt(t1 * t1 + t2 * t2);
        // Checked before sinAlpha divides by sinSigma.
        if (sinSigma == 0)
            return 0.0; // the same point
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        // On the equator cosSqAlpha is 0 and the term vanishes.
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0.0;
        const double C = kWgs84F / 16 * cosSqAlpha * (4 + kWgs84F * (4 - 3 * cosSqAlpha));
        const double previous = lambda;
        lambda = L + (1 - C) * kWgs84F * sinAlpha
            * (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        // A non-finite lambda cannot recover in later rounds, so the result is given up at once.
        if (!std::isfinite(lambda))
            return std::nullopt;
        if (std::abs(lambda - previous) < kVincentyTolerance) {
            converged = true;
            break;
        }
    }
    if (!converged)
        return std::nullopt;

    // uSq = cos²α · (a² − b²) / b². Since cos²α is at most 1, its largest value is about 0.00674,
    // reached when cos²α = 1; A and B are short series in it.
    const double uSq = cosSqAlpha * (kWgs84A * kWgs84A - kWgs84B * kWgs84B) / (kWgs84B * kWgs84B);
    const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
    const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
    const double deltaSigma = B * sinSigma
        * (cos2SigmaM + B / 4 * (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)
                                 - B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) * (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    const double s = kWgs84B * A * (sigma - deltaSigma);
    if (!std::isfinite(s))
        return std::nullopt;
    // std::round sends halves away from zero, so 1234.5 m becomes 1235.
    return std::round(s);
}

// Inclusive: a distance equal to radiusMeters counts as inside, and a distance that cannot be
// computed counts as outside.
bool isWithinGeodesicRadius(double lat, double lon, double targetLat, double targetLon, double radiusMeters)
{
    const auto d = geodesicDistanceMeters(lat, lon, targetLat, targetLon);
    return d && *d <= radiusMeters;
}

} // namespace quillora
