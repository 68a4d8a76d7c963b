/*
 * Turns a fault and its options into the list of steps that a scripted server plays for one
 * response. FaultyResponse first builds the correct answer, header and body, and then cuts it
 * short, announces another length or status, or slows it down. The name table serves both the
 * lookup and the listing of names, so a new fault needs an entry there as well as a case in the
 * switch.
 */
#include "tests/support/HttpFaults.h"

#include <algorithm>
#include <utility>

namespace testsupport {

namespace {

// Beyond the range of 32 bits, so the lengths are int64_t throughout.
constexpr int64_t kHugeLength = 99999999999;

const std::pair<const char*, HttpFault> kFaultNames[] = {
    {"none", HttpFault::None},
    {"refuse", HttpFault::Refuse},
    {"stall-header", HttpFault::StallHeader},
    {"stall-body", HttpFault::StallBody},
    {"close-at", HttpFault::CloseAt},
    {"reset-at", HttpFault::ResetAt},
    {"wrong-length", HttpFault::WrongLength},
    {"huge-length", HttpFault::HugeLength},
    {"bad-status", HttpFault::BadStatus},
    {"trickle", HttpFault::Trickle},
};

// Only the header, with an empty body, so that the caller can announce a length that the bytes
// sent after it do not have.
std::string Header(const std::string& status, int64_t contentLength)
{
    return HttpResponse(status, {"Content-Length: " + std::to_string(contentLength)}, "");
}

// How many of whole bytes to send: of 101 bytes, 50 when at is not set, 20 when it is 20, and all
// 101 when it is 500.
size_t Part(const std::optional<size_t>& at, size_t whole)
{
    return std::min(at.value_or(whole / 2), whole);
}

}  // namespace

std::optional<HttpFault> HttpFaultNamed(const std::string& name)
{
    for (const auto& [text, fault] : kFaultNames) {
        if (name == text)
            return fault;
    }
    return std::nullopt;
}

std::vector<std::string> HttpFaultNames()
{
    std::vector<std::string> names;
    for (const auto& entry : kFaultNames)
        names.push_back(entry.first);
    return names;
}

HttpScript FaultyResponse(const HttpFaultOptions& options, const std::string& body)
{
    const int64_t size = static_cast<int64_t>(body.size());
    const std::string header = Header("200 OK", size);
    const std::string response = header + body;
    // Closing shows the client a response that ends early; stalling leaves it waiting for the
    // rest.
    const HttpStep end = options.hold ? HttpStep::Stall() : HttpStep::Close();
    switch (options.fault) {
    case HttpFault::None:
        return {HttpStep::Send(response)};
    case HttpFault::Refuse:
        return {HttpStep::Reset()};
    case HttpFault::StallHeader:
        // At least the last byte of the header is held back.
        return {HttpStep::Send(header.substr(0, std::min(Part(options.at, header.size()), header.size() - 1))),
                HttpStep::Stall()};
    // A body of 10 bytes sends 5 by default and 9 when at is 10. An empty body is tested for
    // first, since its size minus one would wrap around to a huge number.
    case HttpFault::StallBody:
        // At least the last byte of a body is held back: a complete body
        // would be no stall at all.
        return {HttpStep::Send(header + body.substr(0, std::min(Part(options.at, body.size()),
                                                                 body.empty() ? 0 : body.size() - 1))),
                HttpStep::Stall()};
    case HttpFault::CloseAt:
        return {HttpStep::Send(response.substr(0, Part(options.at, response.size()))), HttpStep::Close()};
    case HttpFault::ResetAt:
        return {HttpStep::Send(response.substr(0, Part(options.at, response.size()))), HttpStep::Reset()};
    // With a body of 10 bytes the default announces 11, so the client misses one byte.
    case HttpFault::WrongLength:
        return {HttpStep::Send(Header("200 OK", options.length.value_or(size + 1)) + body), end};
    case HttpFault::HugeLength:
        return {HttpStep::Send(Header("200 OK", options.length.value_or(kHugeLength)) + body), end};
    case HttpFault::BadStatus:
        return {HttpStep::Send(Header(options.status, size) + body), end};
    case HttpFault::Trickle:
        return {HttpStep::SendBytewise(response, options.interval)};
    }
    return {};
}

}  // namespace testsupport
