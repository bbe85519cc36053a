// The compilers of smart lists and searches, and the folder fillers that run them.
#include "library/QueryLanguage.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "common/Files.h"
#include "library/TagCache.h"
#include "library/TagCacheDirectory.h"
#include "common/Strings.h"

namespace {

// Pairs a word of the query language with the frame name that stands for it in the frames table.
struct FieldWord {
    const char* word;
    const char* frame;
};

constexpr FieldWord kFieldWords[] = {
    {"artist", "TPE1"}, {"title", "TIT2"},    {"genre", "TCON"}, {"version", "TIT3"},
    {"bpm", "TBPM"},    {"comments", "COMM"}, {"album", "TALB"}, {"year", "TYER"},
    {"color", "TXXX"},  {"any", ""},
};

// A value as a LIKE pattern inside single quotes.
std::string likePattern(const std::string& value) {
    // Each quote is doubled here, so the result must go straight between single quotes and not
    // through quoteSqlText as well. "it's*" becomes "it''s%".
    std::string out;
    for (char c : value) {
        if (c == '?') out += '_';
        else if (c == '*') out += '%';
        else if (c == '\'') out += "''";
        else out += c;
    }
    return out;
}

// The operator is copied into the SQL as typed, so only the spellings in this list may pass.
bool isSqlComparison(const std::string& op) {
    static const char* const kOperators[] = {"=", "==", "!=", "<>", "<", "<=", ">", ">="};
    for (const char* known : kOperators) {
        if (op == known) return true;
    }
    return false;
}

// An optional "-", digits, an optional "." with digits: written into the SQL as it is.
bool isDecimalNumber(const std::string& text) {
    // A lone "-" is not skipped as a sign, so it fails in the loop below as a character that is no
    // digit.
    size_t k = text.size() > 1 && text[0] == '-' ? 1 : 0;
    int digits = 0, points = 0;
    for (; k < text.size(); ++k) {
        if (std::isdigit(static_cast<unsigned char>(text[k]))) ++digits;
        else if (text[k] == '.' && points == 0) ++points;
        else return false;
    }
    // At least one digit is needed, which turns away "." and "-.". Up to 18 digits fit a signed
    // 64-bit integer.
    return digits > 0 && digits <= 18;
}

bool isWholeNumber(const std::string& text) {
    // Eighteen digits fit an int64_t whatever they are, so parsing the text afterwards cannot
    // overflow.
    if (text.empty() || text.size() > 18) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A text operator on a column; false for any other operator.
bool textCondition(const std::string& column, const std::string& op, const std::string& value,
                   std::string& out) {
    // "=" is a pattern match here too: title = Love* gives LIKE 'Love%'. On false, out is left
    // untouched, and the caller goes on to try other operators.
    const std::string p = likePattern(value);
    if (op == "contains" || op == "like") out = column + " LIKE '%" + p + "%'";
    else if (op == "doesnotcontain") out = column + " NOT LIKE '%" + p + "%'";
    else if (op == "startswith" || op == "beginswith") out = column + " LIKE '" + p + "%'";
    else if (op == "endswith") out = column + " LIKE '%" + p + "'";
    else if (op == "=" || op == "is" || op == "equals") out = column + " LIKE '" + p + "'";
    else return false;
    return true;
}

std::vector<std::string> splitAlternatives(const std::string& line) {
    const std::string text = replaceAll(line, " OR ", " or ");
    std::vector<std::string> out;
    size_t start = 0;
    // The step of 4 is the length of " or ". The text after the last separator is added below, so
    // the result has at least one element, even for an empty line.
    for (size_t at; (at = text.find(" or ", start)) != std::string::npos; start = at + 4)
        out.push_back(text.substr(start, at - start));
    out.push_back(text.substr(start));
    return out;
}

// Collects the clauses of one smart list while its lines are read. For each alias in from, joins
// holds the condition that ties it to files, so the two must grow together, and nextAlias() is the
// place that does it.
struct Compilation {
    std::string from = "files";
    std::string joins;
    std::string conditions;
    std::string orderBy;
    std::string limit;
    std::string sortFrame;
    std::string groupFrame;
    int groupRange = 0;
    int aliases = 0;

    // Each condition gets its own copy of the frames table. With a shared alias, an artist
    // condition and a genre condition would have to hold for the same row, which has just one
    // name.
    std::string nextAlias() {
        const std::string alias = "fr" + intToText(aliases++);
        from += ", frames AS " + alias;
        if (!joins.empty()) joins += " AND ";
        joins += "files.ID = " + alias + ".file";
        return alias;
    }

    // One condition of words (n == 3); false on an error.
    bool condition(const std::vector<std::string>& w, int64_t now, std::string& out) {
        const std::string& field = w[0];
        const std::string& op = w[1];
        const std::string& value = w[2];
        // The texts start with " - " and close the bracket opened below. With integer dates the
        // division drops the fraction: now 1000000 and a modifieddate of 400000 give 600000 /
        // 86400 = 6, so "modifieddays < 7" holds.
        const char* dayColumn = field == "modifieddays"     ? " - files.modifieddate) / 86400 "
                                : field == "createddays"    ? " - files.creationdate) / 86400 "
                                : field == "lastplayeddays" ? " - files.lastplayeddate) / 86400 "
                                                            : nullptr;
        if (dayColumn) {
            if (!isSqlComparison(op) || !isDecimalNumber(value)) return false;
            out = "(" + int64ToText(now) + dayColumn + op + " " + value;
            return true;
        }
        if (field == "playcount" || field == "path") {
            const std::string column = field == "playcount" ? "files.playcount" : "files.name";
            // Text operators are tried first, so "=" becomes a LIKE with wildcards, while "=="
            // falls through to a plain comparison.
            if (textCondition(column, op, value, out)) return true;
            if (!isSqlComparison(op)) return false;
            if (field == "playcount") {
                if (!isDecimalNumber(value)) return false;
                out = column + " " + op + " " + value;
            } else {
                out = column + " " + op + " '" + quoteSqlText(value) + "'";
            }
            return true;
        }
        const std::string frame = fieldToFrameId(field);
        // The alias is added before the operator is checked. If the operator turns out unknown,
        // from and joins keep the extra entry, which does no harm because compileSmartList returns
        // on an error before it uses them.
        const std::string alias = nextAlias();
        // An empty frame, from the word "any", leaves out the name test, so a row of any frame can
        // match.
        out = frame.empty() ? "" : alias + ".name='" + quoteSqlText(frame) + "' AND ";
        std::string tail;
        // textCondition has already filled tail, so nothing is left to do in this branch.
        if (textCondition(alias + ".value", op, value, tail)) {
        } else if (op == "isnull") {
            tail = "length(" + alias + ".value) == 0";
        } else if (op == ">" || op == "<" || op == ">=" || op == "<=") {
            // Without the cast the values would compare as text, where "9" is greater than "100".
            // The user's number is parsed and written anew, so the typed text does not reach the
            // SQL.
            tail = "CAST (" + alias + ".value AS REAL) " + op + " " +
                   doubleToTextFixed(2, parseDouble(value));
        } else {
            return false;
        }
        out += tail;
        return true;
    }
};

}  // namespace

std::string fieldToFrameId(const std::string& word) {
    const std::string lowered = toLowerCase(word);
    for (const FieldWord& f : kFieldWords) {
        if (lowered == f.word) return f.frame;
    }
    // Returning the word unchanged lets a query name a frame directly, and lets compileSearch see
    // that a word was not in the table.
    return word;
}

std::vector<std::string> splitQueryWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            // A quote switches the mode wherever it stands, also inside a word, and an unclosed
            // one runs to the end of the text. artist is "Daft Punk" gives three words.
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

bool insertUniqueSorted(std::vector<int64_t>& ids, int64_t id) {
    // Relies on ids being in ascending order already, and keeps it so.
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at != ids.end() && *at == id) return false;
    ids.insert(at, id);
    return true;
}

// Lines are joined with AND, the alternatives within a line with OR. A part that is no sort, group
// or limit counts as a condition only if it has exactly three words; other parts are passed over
// without an error.
SmartListQuery compileSmartList(const std::string& text, bool inGroup,
                                const std::string& groupValue, int64_t now) {
    SmartListQuery result;
    Compilation c;
    std::vector<std::string> lines;
    for (std::string line : splitString(text, "\n")) {
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        lines.push_back(trimSpaces(line));
    }
    // Counts by index and asks for the size each time because the body can append to lines, which
    // would invalidate the iterators of a range loop.
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = replaceAll(lines[i], " OR ", " or ");
        bool opened = false;
        for (const std::string& alternative : splitAlternatives(line)) {
            std::vector<std::string> w = splitQueryWords(alternative);
            if (w.empty()) continue;
            std::string key = toLowerCase(w[0]);
            // Inside a group folder the "group" line becomes a condition that selects this group.
            // groupFrame then stays empty, so no group query is built.
            if (inGroup && w.size() > 2 && key == "group") {
                if (w.size() > 4 && toLowerCase(w[3]) == "range") c.groupRange = parseInt(w[4]);
                const std::string field = w[2];
                if (c.groupRange > 0) {
                    const std::vector<std::string> range = splitString(groupValue, "-");
                    if (range.size() >= 2) {
                        // A range needs two conditions, but w holds one. The upper bound is
                        // appended as a line of its own and compiled in a later round: "120-129"
                        // on bpm gives bpm >= 120 here and bpm <= 129 there.
                        lines.push_back(field + " <= " + range[1]);
                        w = {field, ">=", range[0]};
                    } else {
                        // A group name without "-" is no range and selects empty values. The third
                        // word is unused by "isnull" and only brings the count to three.
                        w = {field, "isnull", groupValue};
                    }
                } else {
                    w = {field, "is", groupValue};
                }
                // The words have been replaced, so the key must follow, or the line would still be
                // taken for a "group" line below.
                key = toLowerCase(w[0]);
            }
            const size_t n = w.size();
            if (n > 2 && key == "sort") {
                const std::string by = replaceAll(w[2], ",", "");
                // Columns of files are sorted by the database. Any other word goes back to the
                // caller as sortFrame and adds nothing to the SQL.
                if (by == "modifieddays") c.orderBy = " ORDER BY files.modifieddate DESC";
                else if (by == "createddays") c.orderBy = " ORDER BY files.creationdate DESC";
                else if (by == "lastplayeddays") c.orderBy = " ORDER BY files.lastplayeddate DESC";
                else if (by == "playcount") c.orderBy = " ORDER BY files.playcount DESC";
                else if (by == "path") c.orderBy = " ORDER BY files.name";
                else c.sortFrame = fieldToFrameId(by);
            } else if (n > 2 && key == "group") {
                c.groupFrame = fieldToFrameId(w[2]);
                if (n > 4 && toLowerCase(w[3]) == "range") c.groupRange = parseInt(w[4]);
            } else if (n > 1 && key == "limit") {
                if (!isWholeNumber(w[1])) {
                    result.error = true;
                    result.errorLine = line;
                } else {
                    c.limit = " LIMIT " + int64ToText(parseInt64(w[1]));
                }
            } else if (n == 3) {
                // The bracket opens at the first condition rather than at the start of the line,
                // so lines without one leave no empty "()". It is needed because AND binds more
                // tightly than OR.
                if (!opened) {
                    if (!c.conditions.empty()) c.conditions += " AND ";
                    c.conditions += "(";
                    opened = true;
                } else {
                    c.conditions += " OR ";
                }
                std::string condition;
                if (c.condition(w, now, condition)) {
                    c.conditions += condition;
                } else if (!result.error) {
                    result.error = true;
                    result.errorLine = line;
                }
            }
        }
        if (opened) c.conditions += ")";
    }
    // After a failed condition the collected text can hold a bracket or an OR with nothing behind
    // it, so it must not be built into a query.
    if (result.error) return result;

    if (!c.groupFrame.empty()) {
        // Must come before where is put together, because it extends both from and joins.
        const std::string k = c.nextAlias();
        const std::string name = k + ".name='" + quoteSqlText(c.groupFrame) + "'";
        std::string conditions = c.conditions.empty() ? name : "(" + c.conditions + ") AND " + name;
        // The main query shares from and joins, so it needs the name test as well; without it a
        // file would come back once for each of its frames.
        c.conditions = conditions;
        const std::string where = " FROM " + c.from + " WHERE " + c.joins + " AND " + conditions;
        if (c.groupRange > 0) {
            // Subtracting 0.5 before rounding makes each bucket start at a multiple of the range.
            // With a range of 10, 125.5 gives 12.05 and 129.9 gives 12.49, both bucket 12, while
            // 130 gives 12.5 and rounds to 13.
            const std::string bucket =
                "(round(" + k + ".value/" + intToText(c.groupRange) + "-0.5))";
            // The "min-max" text has the form that the group folder branch above splits at "-"
            // again.
            result.groupQuery = "SELECT min(" + k + ".value) || '-' || max(" + k + ".value)" +
                                where + " GROUP BY " + bucket + " ORDER BY " + bucket;
        } else {
            result.groupQuery = "SELECT " + k + ".value" + where + " GROUP BY lower(" + k +
                                ".value) ORDER BY " + k + ".value";
        }
    }
    result.mainQuery = "SELECT files.ID, files.name, files.modifieddate FROM " + c.from;
    // The join conditions matter as soon as there is an alias: without them each files row would
    // be paired with every frames row.
    if (!c.joins.empty() && !c.conditions.empty()) {
        result.mainQuery += " WHERE " + c.joins + " AND " + c.conditions;
    } else if (!c.conditions.empty()) {
        result.mainQuery += " WHERE " + c.conditions;
    }
    result.mainQuery += c.orderBy + c.limit;
    result.sortFrame = c.sortFrame;
    return result;
}

std::string compileSearch(const std::string& query) {
    std::string text = trimSpaces(query);
    std::string frame;
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        const std::string word = text.substr(0, colon);
        const std::string id = fieldToFrameId(word);
        // Only a known word is cut off as a field. "artist:punk" searches one frame and "any:punk"
        // all of them, while in "12:30" the colon stays part of the searched text.
        if (id != word) {
            frame = id;
            text = trimSpaces(text.substr(colon + 1));
        }
    }
    std::string from, conditions;
    int used = 0;
    // Escaping the whole text before the split is fine because likePattern leaves blanks and
    // double quotes alone, and those are what the split goes by.
    for (const std::string& w : splitQueryWords(likePattern(text))) {
        if (w.empty()) continue;
        // Numbered by the words used, not by position, so fr0 exists even when the first words are
        // empty. The later aliases refer to it.
        const std::string alias = "fr" + intToText(used);
        if (used == 0) {
            from = "frames AS " + alias;
            conditions = alias + ".value LIKE '%" + w + "%'";
        } else {
            from += ", frames AS " + alias;
            // All words must be found in the same file, but each may be in a different frame
            // unless a field was given.
            conditions += " AND " + alias + ".file = fr0.file AND " + alias + ".value LIKE '%" +
                          w + "%'";
        }
        if (!frame.empty()) conditions += " AND " + alias + ".name='" + quoteSqlText(frame) + "'";
        ++used;
    }
    if (used == 0) return std::string();
    return "SELECT fr0.file FROM " + from + " WHERE " + conditions;
}
