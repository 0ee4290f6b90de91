#pragma once
// The engine's error codes that more than one subsystem reports. A code used by one
// subsystem alone is named beside its use; one shared by several lives here, so the same
// failure cannot be given two numbers (or one number two names).
namespace koromi {

inline constexpr int kErrorOutOfMemory = 100010;       // a working buffer could not be had
inline constexpr int kErrorPngEncoder = 100200;        // the PNG library failed
inline constexpr int kErrorOutOfRange = 101000;        // a value outside its range
inline constexpr int kErrorWrongResultType = 101140;   // a result variable of the wrong type
inline constexpr int kErrorLayerNotFound = 101250;     // no layer of that name
inline constexpr int kErrorUnreadable = 104010;        // a file that cannot be read
inline constexpr int kErrorBufferAllocation = 104030;  // a pixel or file buffer could not be had
inline constexpr int kErrorIndexRange = 107010;        // an index outside its table

}  // namespace koromi
