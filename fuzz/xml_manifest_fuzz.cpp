// Loads arbitrary text as an update manifest, then asks the document what
// the manifest session asks: each child of the root by name, and the
// decoded text of every item, into large and tiny buffers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xml/GridXMLParser.h"

namespace {

constexpr const char* kManifestKeys[] = {"ver", "url", "url-validate"};
constexpr int32_t kBufferSizes[] = {256, 8, 1};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// Every decoded text fits its buffer, ends with a zero byte and is no longer
// than the raw text could decode to.
void ReadItems(const std::vector<XMLText>& items)
{
    for (const XMLText& item : items) {
        Check(CGridXMLParser::GetText(&item, nullptr, 0) == static_cast<int32_t>(item.text.size()));
        for (int32_t size : kBufferSizes) {
            std::string buffer(static_cast<size_t>(size), '\x7f');
            const int32_t length = CGridXMLParser::GetText(&item, buffer.data(), size);
            Check(length >= 0 && length < size);
            Check(buffer[static_cast<size_t>(length)] == '\0');
        }
    }
}

// Looking a child up by its own decoded name finds it or an earlier child.
// Only the first children are tried, so that wide documents stay quick.
void FindEachChild(const XMLElement& element)
{
    char decoded[CGridXMLParser::NameBufferSize];
    const size_t tried = std::min<size_t>(element.children.size(), 32);
    for (size_t index = 0; index < tried; ++index) {
        const XMLElement* child = element.children[index].get();
        const int32_t length = CGridXMLParser::UnescapeText(
            child->name.data(), decoded, static_cast<int32_t>(child->name.size()), sizeof decoded);
        if (length >= static_cast<int32_t>(sizeof decoded) || std::strlen(decoded) != static_cast<size_t>(length))
            continue;
        const XMLElement* found = CGridXMLParser::FindChild(&element, decoded);
        Check(found != nullptr);
        const auto at = std::find_if(element.children.begin(), element.children.end(),
                                     [found](const auto& other) { return other.get() == found; });
        Check(at != element.children.end() && static_cast<size_t>(at - element.children.begin()) <= index);
    }
}

void Walk(const XMLElement& element, const XMLElement* parent, int depth)
{
    Check(element.parent == parent);
    Check(depth <= CGridXMLParser::MaxNestingDepth + 1);
    ReadItems(element.texts);
    ReadItems(element.comments);
    ReadItems(element.cdata);
    for (const XMLText& text : element.texts)
        Check(!text.text.empty());
    FindEachChild(element);
    for (const auto& child : element.children)
        Walk(*child, &element, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CGridXMLParser parser;
    parser.Load(text.c_str());
    const XMLDocument* document = parser.GetDocument();
    Check(document != nullptr);
    Check(document->status >= XMLDocument::StatusParsed && document->status <= XMLDocument::StatusUnclosed);
    ReadItems(document->prolog.items);

    const XMLElement* root = parser.GetRoot();
    if (!root)
        return 0;
    Walk(*root, nullptr, 0);
    for (const char* key : kManifestKeys) {
        const XMLElement* child = CGridXMLParser::FindChild(root, key);
        if (child && !child->texts.empty()) {
            char value[256];
            CGridXMLParser::GetText(&child->texts.front(), value, sizeof value);
        }
    }
    // Loading again replaces the document.
    parser.Load("");
    Check(parser.GetRoot() != nullptr);
    return 0;
}
