// Deployment settings: where the About dialog's links lead.
export const PRODUCT_WEBSITE = "https://quillet.app";
export const SUPPORT_EMAIL = "support@quillet.app";
