#pragma once
// A lenient single-pass parser for the update manifest: elements with text,
// attributes in double quotes, comments, CDATA sections and an XML
// declaration. It checks nothing it does not need (closing tag names,
// attribute syntax, encodings) and never fails; the document records a
// coarse status instead.
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "common/ByteString.h"
#include "xml/XMLDocument.h"

class CGridXMLParser {
public:
    // Elements with content nested deeper than this are treated like an
    // element whose end is not found, so no input can exhaust the stack.
    static constexpr int32_t MaxNestingDepth = 256;
    // FindChild decodes each child name into a buffer of this size; a name
    // whose decoded form does not fit never matches.
    static constexpr int32_t NameBufferSize = 128;

    CGridXMLParser() = default;
    CGridXMLParser(const CGridXMLParser&) = delete;
    CGridXMLParser& operator=(const CGridXMLParser&) = delete;
    virtual ~CGridXMLParser();

    // Parses a zero-terminated text into a new document, replacing the
    // previous one. Always succeeds; see the document's status and root.
    void Load(const char* text);
    XMLElement* GetRoot() const;
    // The current document; none before the first Load.
    const XMLDocument* GetDocument() const { return document.get(); }

    // The first direct child whose decoded name equals name, ignoring case.
    static XMLElement* FindChild(const XMLElement* element, const char* name);
    // Decodes the item's raw text into buffer (at most capacity - 1 bytes and
    // a zero byte) and returns the length written; with no buffer, returns
    // the raw length.
    static int32_t GetText(const XMLText* item, char* buffer, int32_t capacity);
    // Replaces "&" (unless "#" follows), ">", "<", '"' and "'" by entities.
    static void EscapeText(ByteString& destination, std::string_view source);
    // Decodes the first length bytes of source into destination, writing at
    // most capacity - 1 bytes and a zero byte. Returns the full decoded
    // length, which exceeds capacity - 1 when the text was cut.
    static int32_t UnescapeText(const char* source, char* destination, int32_t length,
                                int32_t capacity);

private:
    std::unique_ptr<XMLElement> ParseContent(XMLElement* parent, std::string_view stretch,
                                             int32_t depth);
    void AddComment(XMLElement* parent, std::string_view tag, bool seenElement);
    size_t SkipElement(std::string_view stretch, size_t start);
    size_t ScanElement(std::string_view stretch, size_t start);
    static void AddText(XMLElement* parent, std::string_view text);
    static void AddCData(XMLElement* parent, std::string_view contents);
    static std::unique_ptr<XMLElement> NewElement(XMLElement* parent, std::string_view tag);

    std::unique_ptr<XMLDocument> document;

    // Ends of elements already found while scanning an enclosing element, so
    // that each level of nesting does not scan its content again. An entry
    // holds for every stretch that ends no later than the scanned one.
    struct ElementEnd {
        const char* end;  // after the closing tag; null when none was found
        const char* scanLimit;
    };
    std::unordered_map<const char*, ElementEnd> elementEnds;
};
