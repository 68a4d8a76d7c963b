#include "xml/GridXMLParser.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr std::string_view kDefaultDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDefaultRootTag = "<root>";
constexpr std::string_view kCDataStart = "<![CDATA[";
constexpr std::string_view kCDataEnd = "]]>";

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

struct Entity {
    std::string_view text;
    char character;
};
// Tested in this order.
constexpr Entity kEntities[] = {
    {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'},
};

bool IsCommentOrInstruction(std::string_view tag)
{
    return tag.starts_with("<!--") || tag.starts_with("<?");
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Ends an element name in a tag.
bool EndsName(char c)
{
    return c == ' ' || c == '\t' || c == '/' || c == '>' || c == '"';
}

ByteString LowerCase(std::string_view text)
{
    ByteString lowered(text);
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// Collects decoded bytes into a bounded buffer and counts every byte, also
// those that no longer fit.
class DecodedText {
public:
    DecodedText(char* destination, int32_t capacity)
        : destination(destination), capacity(destination ? capacity : 0)
    {
    }

    void Put(char c)
    {
        if (written + 1 < capacity)
            destination[written++] = c;
        ++total;
    }

    void PutCodePoint(char32_t c)
    {
        if (c < 0x80) {
            Put(static_cast<char>(c));
        } else if (c < 0x800) {
            Put(static_cast<char>(0xC0 | (c >> 6)));
            Put(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            Put(static_cast<char>(0xE0 | (c >> 12)));
            Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            Put(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            Put(static_cast<char>(0xF0 | (c >> 18)));
            Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            Put(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // Terminates the buffer; returns the full decoded length.
    int32_t Finish()
    {
        if (capacity > 0)
            destination[written] = '\0';
        return total;
    }

private:
    char* destination;
    int32_t capacity;
    int32_t written = 0;
    int32_t total = 0;
};

int DigitValue(char c, int base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsUnicodeScalar(char32_t c)
{
    return c != 0 && !(c >= 0xD800 && c <= 0xDFFF) && c <= kLastCodePoint;
}

// Decodes the character reference "&#..." at text[i]: the digits and the
// one byte after them (normally ";") are consumed. A reference without digits
// writes nothing; one that names no Unicode character writes U+FFFD.
// Returns the index after the reference.
size_t DecodeCharacterReference(std::string_view text, size_t i, DecodedText& out)
{
    size_t next = i + 2;
    int base = 10;
    if (next < text.size() && (text[next] == 'x' || text[next] == 'X')) {
        base = 16;
        ++next;
    }
    char32_t value = 0;
    bool anyDigit = false;
    for (; next < text.size(); ++next) {
        int digit = DigitValue(text[next], base);
        if (digit < 0)
            break;
        // Held just above the Unicode range so that long runs cannot overflow.
        value = std::min<char32_t>(value * base + static_cast<char32_t>(digit), kLastCodePoint + 1);
        anyDigit = true;
    }
    if (next < text.size())
        ++next;
    if (anyDigit)
        out.PutCodePoint(IsUnicodeScalar(value) ? value : kReplacementCharacter);
    return next;
}

const Entity* MatchEntity(std::string_view text)
{
    for (const Entity& entity : kEntities) {
        if (text.starts_with(entity.text))
            return &entity;
    }
    return nullptr;
}

}  // namespace

CGridXMLParser::~CGridXMLParser() = default;

void CGridXMLParser::Load(const char* text)
{
    document = std::make_unique<XMLDocument>();
    if (!text || !*text) {
        document->prolog.declaration = ByteString(kDefaultDeclaration);
        document->root = NewElement(nullptr, kDefaultRootTag);
        return;
    }

    // The text is read through views and never written to, so it needs no
    // private copy.
    std::string_view whole(text);
    size_t start = 0;
    size_t declarationEnd = whole.find("?>");
    if (declarationEnd != std::string_view::npos) {
        start = declarationEnd + 2;
        document->prolog.declaration = ByteString(whole.substr(0, start));
    } else {
        document->status = XMLDocument::StatusDefaulted;
        document->prolog.declaration = ByteString(kByteOrderMark) + ByteString(kDefaultDeclaration);
    }

    size_t firstTag = whole.find('<', start);
    if (firstTag == std::string_view::npos) {
        document->status = XMLDocument::StatusDefaulted;
        document->root = NewElement(nullptr, kDefaultRootTag);
        return;
    }
    document->root = ParseContent(nullptr, whole.substr(firstTag), 0);
    elementEnds.clear();
}

XMLElement* CGridXMLParser::GetRoot() const
{
    return document ? document->root.get() : nullptr;
}

// Reads one stretch of text (the whole document, or the content between an
// element's start and closing tags) and returns the element that is its
// result while that element is not among the parent's children: at document
// level the root, the last element that had content or else the first
// self-closing one. depth is the number of enclosing elements.
std::unique_ptr<XMLElement> CGridXMLParser::ParseContent(XMLElement* parent,
                                                         std::string_view stretch, int32_t depth)
{
    std::unique_ptr<XMLElement> pending;  // the result, until a closing tag hands it to the parent
    bool haveResult = false;
    bool seenElement = false;
    size_t position = 0;
    for (;;) {
        size_t tagStart = stretch.find('<', position);
        if (tagStart == std::string_view::npos) {
            AddText(parent, stretch.substr(position));
            return pending;
        }
        AddText(parent, stretch.substr(position, tagStart - position));

        bool isCData = stretch.substr(tagStart).starts_with(kCDataStart);
        size_t tagEnd = isCData ? stretch.find(kCDataEnd, tagStart + kCDataStart.size())
                                : stretch.find('>', tagStart + 1);
        if (tagEnd == std::string_view::npos)
            return pending;
        if (isCData)
            tagEnd += kCDataEnd.size() - 1;
        std::string_view tag = stretch.substr(tagStart, tagEnd - tagStart + 1);
        position = tagEnd + 1;

        if (IsCommentOrInstruction(tag)) {
            AddComment(parent, tag, seenElement);
            continue;
        }
        if (isCData) {
            AddCData(parent, tag.substr(kCDataStart.size(),
                                        tag.size() - kCDataStart.size() - kCDataEnd.size()));
            continue;
        }
        if (tag[1] == '/') {
            // Closing tags are matched by depth only; their names are not compared.
            if (parent && pending)
                parent->children.push_back(std::move(pending));
            continue;
        }

        seenElement = true;
        if (tag[tag.size() - 2] == '/') {
            std::unique_ptr<XMLElement> element = NewElement(parent, tag);
            if (parent) {
                parent->children.push_back(std::move(element));
                haveResult = true;
            } else if (!haveResult) {
                pending = std::move(element);
                haveResult = true;
            }
            continue;
        }

        size_t elementEnd = depth < MaxNestingDepth ? SkipElement(stretch, tagStart)
                                                    : std::string_view::npos;
        if (elementEnd == std::string_view::npos) {
            document->status = XMLDocument::StatusUnclosed;
            return pending;
        }
        // Step back from the end of the closing tag to its "<"; it lies after
        // the start tag, since only a later start tag can be closed there.
        size_t closingTag = stretch.rfind('<', elementEnd - 1);
        pending = NewElement(parent, tag);
        haveResult = true;
        ParseContent(pending.get(), stretch.substr(tagEnd + 1, closingTag - tagEnd - 1), depth + 1);
        position = closingTag;
    }
}

// A comment's stored text lies between "<!--" and "-->"; a processing
// instruction is cut the same way, from the tag's fifth byte to the last two
// bytes before its ">".
void CGridXMLParser::AddComment(XMLElement* parent, std::string_view tag, bool seenElement)
{
    constexpr size_t kOpening = 4;
    constexpr size_t kClosing = 3;
    ByteString text;
    if (tag.size() > kOpening + kClosing)
        text = ByteString(tag.substr(kOpening, tag.size() - kOpening - kClosing));
    if (parent) {
        int32_t position = static_cast<int32_t>(parent->children.size());
        parent->comments.push_back(XMLText{parent, std::move(text), position});
    } else {
        document->prolog.items.push_back(XMLText{nullptr, std::move(text), seenElement ? 1 : 0});
    }
}

// Finds the end of the element whose start tag begins at start by counting
// nesting depth; returns the position after the closing tag that brings the
// depth back to 0, or npos.
size_t CGridXMLParser::SkipElement(std::string_view stretch, size_t start)
{
    const char* stretchEnd = stretch.data() + stretch.size();
    auto known = elementEnds.find(stretch.data() + start);
    if (known == elementEnds.end() || stretchEnd > known->second.scanLimit)
        return ScanElement(stretch, start);
    // The scan from a tag is the same in any stretch that holds it, up to the
    // stretch's end: an end beyond that end is not found here.
    const char* end = known->second.end;
    if (!end || end > stretchEnd)
        return std::string_view::npos;
    return static_cast<size_t>(end - stretch.data());
}

// The scan behind SkipElement. It also notes the end of every start tag it
// meets on the way (by matching closing tags against a stack), so that the
// nested elements need not be scanned again.
size_t CGridXMLParser::ScanElement(std::string_view stretch, size_t start)
{
    const char* stretchEnd = stretch.data() + stretch.size();
    std::vector<const char*> open;
    int32_t depth = 0;
    size_t position = start;
    for (;;) {
        size_t tagStart = stretch.find('<', position);
        if (tagStart == std::string_view::npos)
            break;
        std::string_view rest = stretch.substr(tagStart);

        if (rest.starts_with("</")) {
            size_t tagEnd = stretch.find('>', tagStart);
            if (tagEnd == std::string_view::npos)
                break;
            position = tagEnd + 1;
            if (!open.empty()) {
                elementEnds[open.back()] = ElementEnd{stretch.data() + position, stretchEnd};
                open.pop_back();
            }
            if (--depth == 0)
                return position;
            continue;
        }

        if (rest.starts_with(kCDataStart)) {
            size_t cdataEnd = stretch.find(kCDataEnd, tagStart + kCDataStart.size());
            if (cdataEnd == std::string_view::npos)
                break;
            position = cdataEnd + kCDataEnd.size();
            continue;
        }

        // A tag ends at its first ">" (also inside quotes) or at the first "/"
        // outside quotes; comments and processing instructions only at ">".
        bool commentOrInstruction = IsCommentOrInstruction(rest);
        bool inQuotes = false;
        size_t stop = tagStart + 1;
        for (; stop < stretch.size(); ++stop) {
            char c = stretch[stop];
            if (c == '>' || (c == '/' && !inQuotes && !commentOrInstruction))
                break;
            if (c == '"')
                inQuotes = !inQuotes;
        }
        if (stop == stretch.size())
            break;
        if (stretch[stop] == '>' && !commentOrInstruction) {
            ++depth;
            open.push_back(stretch.data() + tagStart);
        }
        position = stop + 1;
    }
    for (const char* tag : open)
        elementEnds[tag] = ElementEnd{nullptr, stretchEnd};
    return std::string_view::npos;
}

void CGridXMLParser::AddText(XMLElement* parent, std::string_view text)
{
    if (!parent)
        return;
    text = Trim(text);
    if (text.empty())
        return;
    int32_t position = static_cast<int32_t>(parent->children.size());
    parent->texts.push_back(XMLText{parent, ByteString(text), position});
}

// A CDATA section outside any element has no owner and is skipped.
void CGridXMLParser::AddCData(XMLElement* parent, std::string_view contents)
{
    if (!parent)
        return;
    int32_t position = static_cast<int32_t>(parent->children.size());
    parent->cdata.push_back(XMLText{parent, ByteString(contents), position});
}

std::unique_ptr<XMLElement> CGridXMLParser::NewElement(XMLElement* parent, std::string_view tag)
{
    auto element = std::make_unique<XMLElement>();
    element->parent = parent;

    ByteString name;
    size_t position = 0;
    for (; position < tag.size() && !EndsName(tag[position]); ++position) {
        if (tag[position] != '<')
            name += tag[position];
    }
    EscapeText(element->name, name);

    // Attributes: name=value or name="value"; the value ends at the next
    // double quote. Single quotes are not delimiters.
    for (;;) {
        while (position < tag.size() && (tag[position] == ' ' || tag[position] == '\t'))
            ++position;
        if (position == tag.size() || tag[position] == '>' || tag[position] == '/')
            break;
        size_t equals = tag.find('=', position);
        if (equals == std::string_view::npos)
            break;
        size_t valueStart = equals + 1;
        if (valueStart < tag.size() && tag[valueStart] == '"')
            ++valueStart;
        size_t valueEnd = tag.find('"', valueStart);
        if (valueEnd == std::string_view::npos)
            break;
        element->attributes.push_back(XMLAttribute{ByteString(tag.substr(position, equals - position)),
                                                   ByteString(tag.substr(valueStart, valueEnd - valueStart)),
                                                   element.get()});
        position = valueEnd + 1;
    }
    return element;
}

XMLElement* CGridXMLParser::FindChild(const XMLElement* element, const char* name)
{
    if (!element || !name)
        return nullptr;
    ByteString key = LowerCase(name);
    char decoded[NameBufferSize];
    for (const std::unique_ptr<XMLElement>& child : element->children) {
        int32_t length = UnescapeText(child->name.data(), decoded,
                                      static_cast<int32_t>(child->name.size()), NameBufferSize);
        if (length >= NameBufferSize)
            continue;
        if (LowerCase(std::string_view(decoded, static_cast<size_t>(length))) == key)
            return child.get();
    }
    return nullptr;
}

int32_t CGridXMLParser::GetText(const XMLText* item, char* buffer, int32_t capacity)
{
    if (!item)
        return 0;
    int32_t rawLength = static_cast<int32_t>(item->text.size());
    if (!buffer)
        return rawLength;
    int32_t length = UnescapeText(item->text.data(), buffer, rawLength, capacity);
    return std::clamp(length, 0, std::max(capacity - 1, 0));
}

void CGridXMLParser::EscapeText(ByteString& destination, std::string_view source)
{
    destination.clear();
    for (size_t i = 0; i < source.size(); ++i) {
        switch (source[i]) {
        case '&':
            destination += (i + 1 < source.size() && source[i + 1] == '#') ? "&" : "&amp;";
            break;
        case '>':
            destination += "&gt;";
            break;
        case '<':
            destination += "&lt;";
            break;
        case '"':
            destination += "&quot;";
            break;
        case '\'':
            destination += "&apos;";
            break;
        default:
            destination += source[i];
            break;
        }
    }
}

// An "&" that begins neither a character reference nor one of the five
// entities is copied unchanged.
int32_t CGridXMLParser::UnescapeText(const char* source, char* destination, int32_t length,
                                     int32_t capacity)
{
    std::string_view text(source ? source : "", source && length > 0 ? static_cast<size_t>(length) : 0);
    DecodedText out(destination, capacity);
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '&') {
            out.Put(text[i++]);
            continue;
        }
        std::string_view rest = text.substr(i);
        if (rest.starts_with("&#")) {
            i = DecodeCharacterReference(text, i, out);
        } else if (const Entity* entity = MatchEntity(rest)) {
            out.Put(entity->character);
            i += entity->text.size();
        } else {
            out.Put('&');
            ++i;
        }
    }
    return out.Finish();
}
