#pragma once
// The document tree that CGridXMLParser builds from an update manifest.
// Every list keeps insertion order and owns its entries; parent and owner
// links are plain pointers back up the tree.
#include <cstdint>
#include <memory>
#include <vector>

#include "common/ByteString.h"

struct XMLElement;

// A run of character data, a comment, a processing instruction or the
// contents of a CDATA section. The text is kept raw: entities are decoded only
// when it is read (CGridXMLParser::GetText).
struct XMLText {
    XMLElement* owner = nullptr;  // none for prolog items
    ByteString text;
    // The owner's number of children when the item was added, so that items
    // can be ordered among the children. Prolog items: 0 before the first
    // element tag, 1 after it.
    int32_t position = 0;
};

// An attribute as written in the start tag: name and value raw, untrimmed.
struct XMLAttribute {
    ByteString name;
    ByteString value;
    XMLElement* owner = nullptr;
};

struct XMLElement {
    ByteString name;  // escaped (CGridXMLParser::EscapeText)
    XMLElement* parent = nullptr;
    // In the order their closing tags were met; self-closing children at their tag.
    std::vector<std::unique_ptr<XMLElement>> children;
    std::vector<XMLAttribute> attributes;
    std::vector<XMLText> comments;  // comments and processing instructions
    std::vector<XMLText> texts;     // trimmed, never empty
    std::vector<XMLText> cdata;
};

struct XMLProlog {
    ByteString declaration;
    std::vector<XMLText> items;  // comments and processing instructions outside the elements
};

struct XMLDocument {
    static constexpr int32_t StatusParsed = 0;
    // No declaration end "?>" or no element at all: a default was supplied.
    static constexpr int32_t StatusDefaulted = 1;
    // An element's closing tag was not found (or it was nested too deeply).
    static constexpr int32_t StatusUnclosed = 2;

    int32_t status = StatusParsed;
    XMLProlog prolog;
    std::unique_ptr<XMLElement> root;
};
