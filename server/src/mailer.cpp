// Outbox delivery over SMTP with libcurl.
#include "server/mailer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <iostream>

namespace qz::server {

namespace {

// Delivers the mails that storage lists, over SMTP with libcurl. A pump thread makes one pass at
// once and another about five seconds after each pass ends; a pass gives the records one by one to
// the sender and writes each outcome back to storage. The sender builds the whole message in
// memory and curl pulls it through a read callback. An empty string from the sender means success,
// and other text is the error to store.
struct Upload {
    std::string data;
    std::size_t offset = 0;
};

// curl calls this repeatedly until it returns 0, which marks the end of the message. With 20 bytes
// of data and room for 16, the calls return 16, 4 and 0.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const std::size_t room = size * count;
    const std::size_t left = upload->data.size() - upload->offset;
    const std::size_t n = std::min(room, left);
    std::memcpy(buffer, upload->data.data() + upload->offset, n);
    upload->offset += n;
    return n;
}

/// The address inside "Name <address>", or the text itself.
std::string bareAddress(const std::string& from) {
    const auto open = from.find('<');
    const auto close = from.find('>', open);
    if (open == std::string::npos || close == std::string::npos) return from;
    return from.substr(open + 1, close - open - 1);
}

/// RFC 2047 encoded-word for a header holding UTF-8.
std::string encodeHeader(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out = "=?UTF-8?Q?";
    // The bytes must be unsigned: a negative char would give a negative index into the digits
    // below.
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('_');
        } else {
            // Other bytes become '=' and two hex digits: "é", C3 A9 in UTF-8, gives "=C3=A9". Line
            // breaks are encoded too, so a subject can't end its header line.
            out.push_back('=');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out + "?=";
}

bool hasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

SmtpSender::SmtpSender(std::string url, std::string from, std::string user, std::string password)
    : url_(std::move(url)),
      from_(std::move(from)),
      user_(std::move(user)),
      password_(std::move(password)) {}

std::string SmtpSender::send(const MailRecord& mail) {
    // Both values go into the headers as they are, where a line break would start another header.
    // The subject needs no such check because it is encoded.
    if (hasLineBreak(mail.recipient) || hasLineBreak(from_)) return "invalid address";
    CURL* curl = curl_easy_init();
    if (!curl) return "curl_easy_init failed";
    Upload upload;
    upload.data = "From: " + from_ + "\r\nTo: <" + mail.recipient +
                  ">\r\nSubject: " + encodeHeader(mail.subject) +
                  "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
                  "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                  mail.body;
    const std::string fromAddress = "<" + bareAddress(from_) + ">";
    // curl_slist_append copies the string, so the temporary may go; the list itself must live
    // until the transfer is over.
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + mail.recipient + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, fromAddress.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // Sending runs on a thread other than the main one, where curl must not use signals for its
    // timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (!user_.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? std::string() : std::string(curl_easy_strerror(rc));
}

int deliverPendingMail(Storage& storage, MailSender& sender, const Clock& clock) {
    int left = 0;
    for (const MailRecord& mail : storage.mails(true)) {
        const std::string error = sender.send(mail);
        if (error.empty()) {
            storage.markMailSent(mail.id, clock.nowMs());
        } else {
            // A failed mail doesn't end the pass: its error is stored, it counts in the result and
            // the next one is tried.
            storage.markMailFailed(mail.id, error);
            ++left;
        }
    }
    return left;
}

// The thread starts inside the initialiser list, so the members that run() uses must be declared
// before thread_.
MailPump::MailPump(Storage& storage, std::unique_ptr<MailSender> sender, const Clock& clock)
    : storage_(storage), sender_(std::move(sender)), clock_(clock), thread_([this] { run(); }) {}

MailPump::~MailPump() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void MailPump::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        lock.unlock();
        try {
            deliverPendingMail(storage_, *sender_, clock_);
        } catch (const std::exception& error) {
            std::cerr << "quizoria-server: mail delivery: " << error.what() << "\n";
        }
        lock.lock();
        // The flag is tested before waiting, so a stop requested during a delivery isn't missed.
        wake_.wait_for(lock, std::chrono::seconds(5), [this] { return stopping_; });
    }
}

}  // namespace qz::server
