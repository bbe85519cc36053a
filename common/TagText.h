#pragma once
// The one reader of tag text: values between an opening and a closing tag of their
// name, names matched without regard to ASCII case, values cut from the original
// text so they keep their case. No escaping, entities or nesting of one name.
// Callers that look up many names make the lowered copy once (toLowerCase) and
// pass both texts; names passed with a lowered copy must already be lower case.

#include <cstddef>
#include <string>

std::string surroundString(const char* prefix, const std::string& text, const char* suffix);

// The first element at or after start; empty when missing. With remove the whole
// element is cut out of text. endOffset (optional) receives the offset after the
// closing tag.
std::string findTagValue(const std::string& name, std::string& text, bool remove,
                         size_t start = 0, size_t* endOffset = nullptr);
// endOffset is written only when a value was found.
std::string findTagValueInLowered(const std::string& text, const std::string& lowered,
                                  const std::string& lowerName, size_t start,
                                  size_t& endOffset);
std::string getTagValue(const std::string& text, const std::string& lowered,
                        const std::string& lowerName, const char* defaultValue);
std::string getTagValueOrDefault(const std::string& text, const std::string& lowered,
                                 const std::string& lowerName, const std::string& defaultValue);
std::string lookupTagValue(const std::string& name, std::string& text,
                           const std::string& defaultValue, bool remove);
// Cuts the first element out of both text and lowered.
std::string takeTagValue(std::string& text, std::string& lowered, const std::string& lowerName,
                         std::string* loweredValue = nullptr);
// For start tags that may carry attributes. "empty" for a self-closing element.
std::string findTagValueWithAttributes(const std::string& lowerName, const std::string& text,
                                       std::string& lowered, size_t start, size_t& endOffset);
// The attribute text (with its leading blank); "empty" for a start tag without any.
std::string findTagAttributes(const std::string& lowerName, const std::string& text,
                              std::string& lowered, size_t start, size_t& endOffset);
std::string getAttributeValue(const std::string& attributes, const std::string& loweredAttributes,
                              const std::string& lowerName);

// A value written between tags with '&', '<' and '>' as entities, so that no text it holds
// reads as a tag; and back. Text without entities reads back as it is, so values written
// before they were escaped still read.
std::string escapeTagText(const std::string& text);
std::string unescapeTagText(const std::string& text);
