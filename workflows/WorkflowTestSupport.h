// The application object of the workflow tests: the storage tests' one, with the backup manager and the enclosure
// client window that the program's application object owns too.
#pragma once

#include "engine/BackManager.h"
#include "storage/EnclosureWnd.h"
#include "storage/StorageTestSupport.h"

#include <memory>

class CWorkflowTestApp : public CStorageTestApp {
public:
    CWorkflowTestApp()
        : m_pEnclosureWnd(std::make_unique<CEnclosureWnd>()), m_pBackManager(std::make_unique<CBackManager>()) {}

    // The secure-disk manager a test made (the previous one goes). A template, so that only its callers need the
    // manager's class.
    template <class TManager> void UseZentraManager(std::unique_ptr<TManager> pManager) {
        UseManager(std::move(pManager));
    }

    CBackManager* GetBackManager() const override { return m_pBackManager.get(); }
    CEnclosureWnd* GetEnclosureWnd() const override { return m_pEnclosureWnd.get(); }
    // As the program answers: an eligible drive on which the backup manager finds backup data.
    BOOL HasBackupData(int nLetterIndex) override {
        return IsEligibleDrive(nLetterIndex) && m_pBackManager->HasBackupData(static_cast<TCHAR>(u'A' + nLetterIndex));
    }

private:
    std::unique_ptr<CEnclosureWnd> m_pEnclosureWnd;
    std::unique_ptr<CBackManager> m_pBackManager;
};

// The test program's one application object (BackupWizard_test.cpp).
extern CWorkflowTestApp theApp;
