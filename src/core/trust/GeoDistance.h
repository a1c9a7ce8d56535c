#pragma once

#include <optional>

namespace quillora {

// Earth radius of the great-circle distance, in metres.
inline constexpr double kGreatCircleEarthRadiusMeters = 6378137.0;

// Haversine distance on a sphere of radius 6 378 137 m, in metres.
double greatCircleDistanceMeters(double lat1, double lon1, double lat2, double lon2);

// Vincenty's inverse formula on the WGS-84 ellipsoid, rounded to whole
// metres; nothing when the iteration does not converge (nearly antipodal
// points) or an input is not finite.
std::optional<double> geodesicDistanceMeters(double lat1, double lon1, double lat2, double lon2);

// True only when the geodesic distance is computable and at most the radius.
bool isWithinGeodesicRadius(double lat, double lon, double targetLat, double targetLon, double radiusMeters);

} // namespace quillora
