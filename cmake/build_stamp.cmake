# Writes the build stamp header: the moment of the build as YYYYMMDDhhmmss in UTC, or the moment
# SOURCE_DATE_EPOCH gives when it is set (reproducible builds). Run by the build when the source
# that prints the stamp is built, never at configure time, so configuring again changes nothing.
# Usage: cmake -DOUTPUT=<header> -P build_stamp.cmake
string(TIMESTAMP stamp "%Y%m%d%H%M%S" UTC)
file(WRITE "${OUTPUT}" "#pragma once\n#define WMTK_BUILD_STAMP \"${stamp}\"\n")
