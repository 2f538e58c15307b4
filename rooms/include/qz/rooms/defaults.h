// The rooms protocol's defaults, in one place for the service, the engine's client, the
// in-process hub of the tests and the benchmark: which application a local service serves,
// and the timings and limits a client assumes until the service's `welcome` says its own.
#pragma once
#include <cstddef>
#include <string_view>

namespace qz::rooms::defaults {

/// Application id and version of a local service (plain identifiers, not secrets).
inline constexpr std::string_view appId = "quizoria-local";
inline constexpr std::string_view appVersion = "5.0";
/// A client pings after this long without sending anything.
inline constexpr double heartbeatMs = 1000;
/// A connection silent for this long is dropped, by either side.
inline constexpr double heartbeatTimeoutMs = 5000;
/// How long a dropped session may resume before the others hear that it left.
inline constexpr double graceMs = 5000;
/// Largest text message handled.
inline constexpr std::size_t maxMessageBytes = 16 * 1024;

}  // namespace qz::rooms::defaults
