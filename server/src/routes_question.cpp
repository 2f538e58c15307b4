// Questions proposed by players: the text in headers, an optional raw JPEG body.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "server/envelope.hpp"
#include "server/jpeg.hpp"
#include "server/random.hpp"
#include "server/service.hpp"
#include "server/text.hpp"

namespace qz::server {

namespace {

// Takes a player's proposed question from request to storage: five texts from the headers, an
// optional photo from the body. Checks on the request itself run first, then the player look-up,
// and nothing is written until both have passed. The photo goes to disk before the record is
// added, and is removed again if adding fails. The player check also exists on its own, reading
// just the idUser header.
constexpr std::size_t kMaxQuestionLength = 300;
constexpr std::size_t kMaxAnswerLength = 100;

/// Writes the file whole or not at all: a temporary name, then a rename.
bool writeWhole(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    // The result is not tested here: if the directory is still missing, opening the temporary file
    // fails and the function returns false.
    std::filesystem::create_directories(path.parent_path(), error);
    // The temporary sits beside its target, so the rename stays within one filesystem.
    const std::filesystem::path temporary = path.string() + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Pushes out buffered bytes so that a late write error, such as a full disk, shows in the
        // stream state before the rename.
        out.flush();
        if (!out) {
            // Windows refuses to delete a file that is still open.
            out.close();
            std::filesystem::remove(temporary, error);
            return false;
        }
    }
    std::filesystem::rename(temporary, path, error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

}  // namespace

std::optional<Response> refuseQuestionAsker(Context& ctx, const Request& request) {
    const std::string id = request.header("idUser");
    // The length bound is tested before the look-up, so an oversized id never reaches storage.
    if (id.empty() || id.size() > 200 || !ctx.storage.userById(id))
        return envelopeError(messages::kUnknownPlayer);
    return std::nullopt;
}

Response routeQuestion(Context& ctx, const Request& request) {
    NewSubmission submission;
    submission.userId = request.header("idUser");
    submission.question = trim(request.header("question"));
    submission.correctAnswer = trim(request.header("correctAnswer"));
    // Headers count from 1 and the array from 0: i = 0 reads "wrongAnswer1" into wrongAnswers[0].
    for (int i = 0; i < 3; ++i)
        submission.wrongAnswers[static_cast<std::size_t>(i)] =
            trim(request.header("wrongAnswer" + std::to_string(i + 1)));

    if (submission.userId.empty()) return envelopeError(messages::kUnknownPlayer);
    // The question must stay first: the answer length check below skips texts[0] by comparing
    // pointers.
    const std::string* texts[] = {&submission.question, &submission.correctAnswer,
                                  &submission.wrongAnswers[0], &submission.wrongAnswers[1],
                                  &submission.wrongAnswers[2]};
    for (const std::string* text : texts)
        if (!isValidUtf8(*text) || hasControlCharacter(*text))
            return envelopeError("La question contient des caractères non valides.");
    if (submission.question.empty()) return envelopeError("Merci de renseigner la question.");
    if (submission.correctAnswer.empty())
        return envelopeError("Merci de renseigner la bonne réponse.");
    for (const std::string& wrong : submission.wrongAnswers)
        if (wrong.empty()) return envelopeError("Merci de renseigner les 3 mauvaises réponses.");
    // The limit counts characters, not bytes: 300 times "é" is 600 bytes and still passes.
    if (utf8Length(submission.question) > kMaxQuestionLength)
        return envelopeError("La question est trop longue (300 caractères au plus).");
    for (const std::string* text : texts)
        if (text != texts[0] && utf8Length(*text) > kMaxAnswerLength)
            return envelopeError("Chaque réponse doit compter 100 caractères au plus.");

    if (!request.body.empty()) {
        const std::string type = asciiLower(trim(request.header("Content-Type")));
        // A prefix test on the lowercased value, so "Image/JPEG; q=1" is accepted too.
        if (type.rfind("image/jpeg", 0) != 0)
            return envelopeError("La photo doit être une image JPEG.");
        if (request.body.size() > ctx.settings.limits.photoBodyBytes)
            return envelopeError(messages::kPhotoTooLarge);
        if (!looksLikeJpeg(request.body))
            return envelopeError("La photo envoyée n'est pas une image JPEG valide.");
    }
    if (!ctx.storage.userById(submission.userId)) return envelopeError(messages::kUnknownPlayer);

    std::filesystem::path photoPath;
    if (!request.body.empty()) {
        // Stored under a name of our own; the app's name is only kept as information.
        submission.photoFile = randomHex(12) + ".jpg";
        submission.photoOriginal = safeFileName(request.header("filename"));
        submission.photoSize = static_cast<std::int64_t>(request.body.size());
        photoPath = std::filesystem::path(ctx.submissionsDir) / submission.photoFile;
        if (!writeWhole(photoPath, request.body)) return envelopeError(messages::kGeneric);
    }
    submission.createdMs = ctx.clock.nowMs();
    std::int64_t id = 0;
    try {
        id = ctx.storage.addSubmission(submission);
    } catch (...) {
        // The non-throwing remove keeps a failed clean-up from replacing the exception being
        // rethrown.
        std::error_code error;
        if (!photoPath.empty()) std::filesystem::remove(photoPath, error);
        throw;
    }
    // An id of 0 means no record was added; it is answered as an unknown player, although the
    // look-up above had found one.
    if (id == 0) {
        std::error_code error;
        if (!photoPath.empty()) std::filesystem::remove(photoPath, error);
        return envelopeError(messages::kUnknownPlayer);
    }
    return envelopeOk();
}

}  // namespace qz::server
