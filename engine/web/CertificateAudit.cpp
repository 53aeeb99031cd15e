/*
 * Turns the outcomes of certificate checks and the administrator's decisions into audit entries.
 * The check itself has already happened when auditCertificateCheck runs, so that function only
 * maps a verdict to an entry. The other two make the change through CertificatePins first and then
 * record how it went.
 */
#include "engine/web/CertificateAudit.h"

#include "engine/audit/AuditTrail.h"
#include "engine/credentials/CredentialFiles.h"

namespace nimbrel {

void auditCertificateCheck(EventLog& log, const std::string& mac, const std::string& ip,
                           const CertificatePins::Check& check, const std::string& presented) {
    switch (check.verdict) {
        case CertificatePins::Verdict::Match:
            return;
        case CertificatePins::Verdict::FirstUse:
            recordAudit(log, {mac, ip, "certificate first use", "SHA-256 " + presented, "Trusted"});
            return;
        case CertificatePins::Verdict::Changed:
            recordAudit(log,
                        {mac, ip, "certificate changed",
                         "recorded SHA-256 " + check.stored + ", presented SHA-256 " + presented, "Refused"});
            return;
        case CertificatePins::Verdict::Unreadable:
            recordAudit(log,
                        {mac, ip, "certificate check", "SHA-256 " + presented, "Refused: " + check.error});
            return;
    }
}

bool trustCertificate(CertificatePins& pins, EventLog& log, const std::string& mac, const std::string& ip,
                      const std::string& fingerprint, std::string* error) {
    // The reason is collected locally because the audit entry needs it even when the caller passed
    // no error pointer.
    std::string why;
    const bool trusted = pins.trust(mac, fingerprint, &why);
    recordAudit(log, {canonicalMac(mac), ip, "trust certificate", "SHA-256 " + fingerprint,
                      trusted ? "Success" : "Failed: " + why});
    if (!trusted && error != nullptr) *error = why;
    return trusted;
}

bool forgetCertificate(CertificatePins& pins, EventLog& log, const std::string& mac, std::string* error) {
    // A failed forget, including one for a device with no record, returns here and leaves no audit
    // entry.
    if (!pins.forget(mac, error)) return false;
    recordAudit(log, {canonicalMac(mac), {}, "forget certificate", {}, "Success"});
    return true;
}

}  // namespace nimbrel
