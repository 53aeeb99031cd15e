/*
 * Trusts or forgets one device's certificate fingerprint and does all of it inside start(), on the
 * caller's thread. A successful change is announced by CertificateChanged; success or failure,
 * JobFinished follows with the summary, and then the context is told that the job is over.
 */
#include "engine/session/CertificateJob.h"

#include "engine/web/CertificateAudit.h"
#include "engine/web/WebServices.h"
#include "platform/MacAddress.h"

namespace nimbrel {

CertificateJob::CertificateJob(Context context, CertificateRequest request, WebServices* web)
    : context_(std::move(context)), request_(std::move(request)), web_(web) {}

void CertificateJob::start() {
    CertificateSummary summary;
    if (web_ == nullptr || !web_->pins) {
        summary.error = "This session has no certificate record";
    } else {
        CertificatePins& pins = *web_->pins;
        std::string before;
        // Read ahead of the change, so the event can still name the old fingerprint. It stays
        // empty when no pin matches the MAC.
        for (const CertificatePins::Pin& pin : pins.pins()) {
            if (sameMac(pin.mac, request_.mac)) before = pin.fingerprint;
        }
        const bool trust = request_.action == CertificateAction::Trust;
        EventLog& log = context_.manager.eventLog();
        summary.ok = trust ? trustCertificate(pins, log, request_.mac, request_.ip, request_.fingerprint,
                                              &summary.error)
                           : forgetCertificate(pins, log, request_.mac, &summary.error);
        if (summary.ok) {
            // After a forget the new fingerprint is empty; after a trust it is the requested one.
            context_.events.push(event::CertificateChanged{
                context_.id, request_.mac, request_.ip, before, trust ? request_.fingerprint : std::string(),
                trust ? event::CertificateOutcome::Trusted : event::CertificateOutcome::Forgotten});
        }
    }
    context_.events.push(event::JobFinished{context_.id, std::move(summary)});
    context_.finished();
}

}  // namespace nimbrel
