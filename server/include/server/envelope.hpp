// The answer envelope of every API route: {"error": "OK" | message, "data": {...}}.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "server/http_types.hpp"

namespace qz::server {

using Json = nlohmann::json;

namespace messages {
inline constexpr const char* kGeneric =
    "Une erreur s'est produite. Merci de réessayer dans quelques instants.";
inline constexpr const char* kMalformed =
    "La requête est mal formée. Merci de mettre à jour l'application.";
inline constexpr const char* kTooLarge = "La requête est trop volumineuse.";
inline constexpr const char* kPhotoTooLarge = "La photo est trop volumineuse (8 Mo au plus).";
inline constexpr const char* kUnknownRoute = "Cette adresse n'existe pas.";
inline constexpr const char* kWrongMethod = "Cette adresse n'accepte pas ce type de requête.";
inline constexpr const char* kUnknownPlayer = "Joueur inconnu. Merci de vous reconnecter.";
inline constexpr const char* kBusy =
    "Le service est très sollicité. Merci de réessayer dans un instant.";
}  // namespace messages

/// Status 200, error "OK", with `data` when given.
Response envelopeOk(std::optional<Json> data = std::nullopt);
/// Status 200, error "OK", with `data` given as JSON text (an object, already serialised).
Response envelopeOkText(std::string_view dataJson);
/// A text as a JSON string literal, quotes included (invalid UTF-8 replaced).
std::string jsonQuoted(std::string_view text);
/// Status 200 (unless told otherwise), error = the message for the player.
Response envelopeError(const std::string& message, int status = 200);
/// The body as a JSON object, or nothing when it is not one.
std::optional<Json> parseJsonObject(const std::string& body);

}  // namespace qz::server
