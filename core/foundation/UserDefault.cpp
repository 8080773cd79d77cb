#include "core/foundation/UserDefault.h"

#include <cstring>

#include "core/foundation/FileUtils.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/Log.h"
#include "core/foundation/Md5.h"

namespace {

// Appended to the settings text before it is digested. A check against damage and stray
// edits, not a secret: it is in every copy of the program.
constexpr char kIntegrityText[] = "velqon-hub-cfg";
static_assert(sizeof kIntegrityText - 1 == 14);

std::string integrityDigest(const std::string& settings) { return md5(settings + kIntegrityText); }

// The settings as the store accepts them: JSON text up to the first zero byte, holding an
// object (or null, the root of a store that was never written).
bool parseSettings(const std::string& bytes, MYJson::Value& root) {
    std::string text(bytes.c_str());
    MYJson::Value parsed;
    bool ok = jsonParse(text, parsed) && (parsed.isObject() || parsed.isNull());
    // A text cut short still gives the members before the cut.
    if (ok || parsed.isObject()) root = std::move(parsed);
    return ok;
}

std::mutex g_instanceMutex;
UserDefault* g_instance = nullptr;

}  // namespace

UserDefault* UserDefault::getInstance() {
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    if (!g_instance) {
        g_instance = new UserDefault();
        g_instance->load();
    }
    return g_instance;
}

void UserDefault::destroy() {
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    if (!g_instance) return;
    g_instance->save();
    delete g_instance;
    g_instance = nullptr;
}

UserDefault::UserDefault() : m_files(FileOps::system()) {}

UserDefault::UserDefault(std::string folder, FileOps& files) : m_strFolder(std::move(folder)), m_files(files) {}

UserDefault::Paths UserDefault::paths() const {
    Paths p;
    p.folder = m_strFolder ? *m_strFolder : FileUtils::getInstance()->getWritablePath();
    p.settings = p.folder + kFileName;
    p.integrity = p.settings + ".chk";
    p.backup = p.settings + ".bk";
    return p;
}

std::optional<std::string> UserDefault::verifiedSettings(const Paths& p) {
    if (!m_files.exists(p.integrity)) return std::nullopt;
    std::optional<std::string> settings = m_files.read(p.settings);
    std::optional<std::string> integrity = m_files.read(p.integrity);
    if (!settings || !integrity || *integrity != integrityDigest(*settings)) return std::nullopt;
    return settings;
}

bool UserDefault::load() {
    std::lock_guard<std::mutex> guard(m_mutex);
    const Paths p = paths();
    if (!m_files.exists(p.settings)) {
        m_files.makeFolder(p.folder);
        m_files.create(p.settings);
        return true;
    }
    if (m_files.exists(p.integrity) && !verifiedSettings(p) && m_files.exists(p.backup)) {
        // The integrity file goes only once the backup is in place: a crash in between
        // leaves the mismatch, and the next load restores again.
        std::optional<std::string> backup = m_files.read(p.backup);
        if (backup && replaceFile(m_files, p.settings, *backup)) {
            m_files.remove(p.integrity);
            m_files.syncFolder(p.folder);
        }
    }
    std::optional<std::string> bytes = m_files.read(p.settings);
    if (!bytes) return false;
    if (!parseSettings(*bytes, m_root) && m_files.exists(p.backup)) {
        // Damaged beyond what the integrity file caught (or truncated by a save of an
        // older version): the last verified version is better than a part of this one.
        std::optional<std::string> backup = m_files.read(p.backup);
        MYJson::Value restored;
        if (backup && parseSettings(*backup, restored)) {
            m_root = std::move(restored);
        } else {
            log("UserDefault: neither %s nor its backup parses", p.settings.c_str());
        }
    }
    return true;
}

bool UserDefault::save() {
    std::lock_guard<std::mutex> guard(m_mutex);
    const Paths p = paths();
    const std::string text = jsonToString(m_root);
    m_files.makeFolder(p.folder);
    bool ok = true;
    if (std::optional<std::string> verified = verifiedSettings(p)) {
        // Without its backup a crash below could cost this version: better not save.
        ok = replaceFile(m_files, p.backup, *verified);
    }
    // The integrity file first: should the settings file then not follow, the mismatch
    // sends the next load to the backup just taken.
    ok = ok && replaceFile(m_files, p.integrity, integrityDigest(text));
    ok = ok && replaceFile(m_files, p.settings, text);
    if (!ok) log("UserDefault: cannot save %s", p.settings.c_str());
    return ok;
}

bool UserDefault::saveAsOnlyVersion() {
    std::lock_guard<std::mutex> guard(m_mutex);
    const Paths p = paths();
    const std::string text = jsonToString(m_root);
    m_files.makeFolder(p.folder);
    // The backup first: a crash after it loads the new settings from it at worst.
    bool ok = replaceFile(m_files, p.backup, text);
    ok = ok && replaceFile(m_files, p.integrity, integrityDigest(text));
    ok = ok && replaceFile(m_files, p.settings, text);
    if (!ok) log("UserDefault: cannot save %s", p.settings.c_str());
    return ok;
}

bool UserDefault::verifies() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return verifiedSettings(paths()).has_value();
}

const MYJson::Value& UserDefault::memberForRead(const char* key, bool (MYJson::Value::*isKind)() const,
                                                const char* kindName) {
    const MYJson::Value& value = m_root[key];
    if (!value.isNull() && !(value.*isKind)()) log("UserDefault: %s is not %s", key, kindName);
    return value;
}

std::string UserDefault::getStringForKey(const char* key) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return JsonRead::readString(memberForRead(key, &MYJson::Value::isString, "a text"));
}

int32_t UserDefault::getIntegerForKey(const char* key) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return JsonRead::readInt(memberForRead(key, &MYJson::Value::isInt, "an integer"));
}

bool UserDefault::getBoolForKey(const char* key) {
    std::lock_guard<std::mutex> guard(m_mutex);
    return JsonRead::readBool(memberForRead(key, &MYJson::Value::isBool, "a bool"));
}

void UserDefault::setStringForKey(const char* key, const std::string& value) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_root[key] = value;
}

void UserDefault::setIntegerForKey(const char* key, int32_t value) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_root[key] = value;
}

void UserDefault::setBoolForKey(const char* key, bool value) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_root[key] = value;
}

void UserDefault::clean() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_root.clear();
}

void UserDefault::printAll() {}
