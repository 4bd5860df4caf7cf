// Fixed addresses and words of the product, kept in one place.
export const CLOUD_API_ORIGIN = 'https://api.vora.brenmoor.com';
export const MAKER_WEB_HOST = 'brenmoor.com';
export const SIGNUP_URL = `https://${MAKER_WEB_HOST}/signup`;
export const ISSUE_TRACKER_URL = `https://${MAKER_WEB_HOST}/quorvane/issues`;
// The surface word sent with module runs from the desktop web view.
export const DESKTOP_SURFACE = 'desktop';
// The download site of the add-on modules' archives.
export const MODULES_DOWNLOAD_ORIGIN = `https://${MAKER_WEB_HOST}`;
