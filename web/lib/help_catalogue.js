// Built-in help for the most used modules: cloud modules first, then add-on modules.
const CHAT_MODULES = 'Chat toolbar → Modules';

function cloud(name, whoFor, whyUseIt, whatItDoes, steps, examples, troubleshooting) {
  return {
    whoFor,
    whyUseIt,
    whatItDoes,
    windowsUI: [{ surface: CHAT_MODULES, steps: [`Click the 🧩 Modules button, then click ${name}.`, ...steps] }],
    examples,
    terminal: [],
    chat: [],
    troubleshooting,
  };
}

export const CLOUD_HELP = {
  'ad-performance': cloud(
    'Ad Performance',
    'Marketers and founders who run paid campaigns and want a quick read on what works.',
    'Turns a pasted export of campaign numbers into a plain-language report with next steps.',
    'Reads campaign metrics (spend, clicks, conversions) and explains which ads to scale, fix or pause.',
    ['Paste your campaign export or type the numbers into the form.', 'Click Run and read the summary in the result box.'],
    ['Which of these three ads should I pause?', 'Summarise last week\'s spend by channel.'],
    [{ problem: 'The report says no data was found.', fix: 'Paste the export with its header row so the columns can be recognised.' }],
  ),
  'brand-asset-kit': cloud(
    'Brand Asset Kit',
    'Small teams that need consistent names, taglines and colour notes without a designer.',
    'Keeps your brand voice the same across posts, pages and pitches.',
    'Drafts taglines, a short brand story and colour and type suggestions from a few words about your business.',
    ['Describe your business in one or two sentences.', 'Pick the assets you want and click Run.'],
    ['Give me five taglines for a neighbourhood bakery.', 'Write a 50-word brand story for a bike repair shop.'],
    [{ problem: 'The suggestions feel generic.', fix: 'Add your audience and tone (for example "playful, for students") to the description.' }],
  ),
  calendar: {
    whoFor: 'Anyone who keeps their day in Quorvane Calendar and wants to manage it by asking.',
    whyUseIt: 'Schedule, move and search events from the chat without opening the calendar page.',
    whatItDoes:
      'Add, edit, move, and cancel events; mark them Busy, Tentative, or Free; search by any word in a title, note, or location; find open slots; import .ics files; and extract appointments out of pasted messages.',
    windowsUI: [
      {
        surface: CHAT_MODULES,
        steps: [
          'Click the 🧩 Modules button, then click Quorvane Calendar.',
          "With 15 tools you'll get a tool picker — pick the one you want.",
          'Fill in the form; dates are written as 2026-11-03T09:00:00.',
          'Click Run and check the result box.',
          'Use Send to Chat to hand the result to VORA for a follow-up.',
          'Open the Calendar page to see the change on the month grid.',
        ],
      },
    ],
    examples: [
      "Search Events: q = 'dentist', limit = 10",
      'Free Slot: window_start = 2026-11-03T09:00:00, window_end = 2026-11-03T17:00:00, duration_minutes = 30',
      "Create Event: title = 'Team sync', start_at = 2026-11-04T10:00:00, end_at = 2026-11-04T10:30:00",
      'Move Event: event_id = 42, start_at = 2026-11-05T14:00:00',
      'Extract Appointments: text = the pasted e-mail',
    ],
    terminal: [],
    chat: [],
    troubleshooting: [
      {
        problem: "An event isn't blocking my free-slot search.",
        fix: "Check the Show As setting. Anything marked Free is skipped by the search, so a long lunch marked 'free' still leaves your afternoon open.",
      },
      { problem: 'Times are off by a few hours.', fix: 'Set the time zone field of the event; times without one are read as UTC.' },
      { problem: 'An imported .ics file added nothing.', fix: 'Make sure the file holds VEVENT entries; task lists and free-busy files are skipped.' },
      { problem: 'Search finds nothing.', fix: 'Search matches whole words in titles, notes and locations; try a shorter word.' },
    ],
  },
  'calendar-companion': cloud(
    'Calendar Companion',
    'People with busy weeks who want a daily briefing of what is coming.',
    'Get a short morning summary and reminders without checking the calendar.',
    'Summarises the next days of your calendar, flags clashes and suggests focus time.',
    ['Pick the day range to brief.', 'Click Run to get the briefing.'],
    ['Brief me on tomorrow.', 'Which meetings clash this week?'],
    [{ problem: 'The briefing is empty.', fix: 'Sign in again so the companion can read your calendar, then retry.' }],
  ),
  'data-analyzer': cloud(
    'Data Analyzer',
    'Anyone with a spreadsheet or CSV who wants answers without writing formulas.',
    'Ask questions of your data in plain language and get tables and short explanations.',
    'Reads CSV or pasted tables, answers questions about them and suggests charts.',
    ['Paste the data or give the path of a CSV file.', 'Type your question and click Run.'],
    ['What is the average order value per month?', 'Which product sold best in March?', 'Find rows with missing e-mails.'],
    [
      { problem: 'Numbers are read as text.', fix: 'Remove currency signs and thousands separators, or say which column holds numbers.' },
      { problem: 'The file is too large.', fix: 'Split the CSV into parts of a few megabytes each.' },
    ],
  ),
  'email-campaigns-pro': cloud(
    'Email Campaigns Pro',
    'Shops and newsletters that send regular e-mail campaigns.',
    'Draft a whole campaign — subject lines, body and follow-up — in one go.',
    'Writes campaign e-mails with subject-line variants and a send plan for your audience.',
    ['Describe the offer and the audience.', 'Choose how many variants you want and click Run.'],
    ['Write a spring sale e-mail with three subject lines.', 'Draft a follow-up for people who did not open.'],
    [{ problem: 'The tone is too formal.', fix: 'Add the tone you want, for example "friendly and short", to the brief.' }],
  ),
  firecrawl: cloud(
    'Web Crawler',
    'Researchers and writers who collect material from web pages.',
    'Turn a page or a small site into clean text that VORA can summarise.',
    'Fetches web pages and returns their readable text and links.',
    ['Paste the page address.', 'Choose page or site mode and click Run.'],
    ['Fetch the pricing page and list the plans.', 'Collect the headings of this blog.'],
    [
      { problem: 'The result is empty.', fix: 'Some pages need a login or block crawlers; try the page\'s printable version.' },
      { problem: 'The crawl stops early.', fix: 'Site mode follows at most a few dozen links; start from a deeper page.' },
    ],
  ),
  'marketing-suite': cloud(
    'Marketing Suite',
    'Solo founders and small teams doing their own marketing.',
    'One place for social posts, ad copy and landing-page text.',
    'Drafts posts, ad copy and page sections in your brand voice.',
    ['Pick the kind of copy you need.', 'Describe the product and click Run.'],
    ['Write three LinkedIn posts about our launch.', 'Draft a hero section for the landing page.'],
    [{ problem: 'Posts are too long for the network.', fix: 'Set the length field, or ask for a short version in the chat.' }],
  ),
  'voice-memo': cloud(
    'Voice Memo',
    'People who think out loud and want their notes written down.',
    'Capture ideas by speaking and get a tidy note back.',
    'Turns recorded memos into cleaned-up notes with a summary and action items.',
    ['Record or choose a memo.', 'Click Run to get the note.'],
    ['Turn this memo into a to-do list.', 'Summarise my memo in three bullets.'],
    [{ problem: 'The note misses words.', fix: 'Record closer to the microphone and avoid background music.' }],
  ),
};

function addon(whoFor, whyUseIt, whatItDoes, windowsUI, examples, terminal, chat, troubleshooting) {
  return { whoFor, whyUseIt, whatItDoes, windowsUI, examples, terminal, chat, troubleshooting };
}

export const ADDON_HELP = {
  voice: addon(
    'Anyone who would rather talk than type.',
    'Dictate chat messages and terminal commands hands-free.',
    'Speech-to-text that runs on your machine with a local speech model.',
    [
      { surface: 'VORA Chat', steps: ['Click the 🎙 button at the bottom right.', 'Speak; recording stops after a short silence.', 'The transcript lands in the message box.'] },
      { surface: 'Terminal', steps: ['Click the microphone button in the toolbar.', 'Speak the command; it is typed into the input.'] },
    ],
    ['Dictate a reply to this e-mail.', 'Read my notes back as a list.'],
    [
      { cmd: '/voice transcribe', desc: 'Record up to 30 seconds and print the transcript.' },
      { cmd: '/voice check', desc: 'Show whether the speech model is on disk.' },
      { cmd: '/voice download_model', desc: 'Download the speech model (first time only).' },
      { cmd: '/voice cancel', desc: 'Stop a recording in progress.' },
    ],
    [{ cmd: '@voice transcribe', desc: 'Record and send the transcript as your message.' }],
    [
      { problem: 'Nothing is transcribed.', fix: 'Check the microphone in the system sound settings, then run /voice check.' },
      { problem: 'The model download fails.', fix: 'Make sure your network allows the download, then click voice again to retry.' },
    ],
  ),
  translate: addon(
    'People who write or read in more than one language.',
    'Translate text without leaving the chat.',
    'Translates text between languages, detecting the source language when not given.',
    [{ surface: 'VORA Chat', steps: ['Type /translate followed by the text.', 'Add "from" and "to" languages when needed.'] }],
    ['Translate this paragraph to Spanish.', 'What does this German sentence mean?'],
    [
      { cmd: '/translate text', desc: 'Translate the given text.' },
      { cmd: '/translate check', desc: 'Show the available languages.' },
    ],
    [
      { cmd: '/translate <text> from <src> to <tgt>', desc: 'Translate with explicit languages.' },
      { cmd: '@translate', desc: 'Translate the last message.' },
    ],
    [{ problem: 'The wrong source language is guessed.', fix: 'Name it with "from <language>".' }],
  ),
  pdf: addon(
    'Anyone who reads long PDF files.',
    'Get the text, a summary or an answer from a PDF in seconds.',
    'Extracts text from PDF files, summarises them and answers questions about them.',
    [{ surface: 'Files page', steps: ['Select a PDF in the file list.', 'Copy its path and use /pdf in the chat.'] }],
    ['Summarise the attached contract.', 'What is the notice period in this PDF?'],
    [
      { cmd: '/pdf check', desc: 'Check that the PDF tools are ready.' },
      { cmd: '/pdf extract <path>', desc: 'Print the text of a PDF.' },
      { cmd: '/pdf summarize <path>', desc: 'Summarise a PDF.' },
      { cmd: '/pdf ask <path> <question>', desc: 'Answer a question about a PDF.' },
    ],
    [
      { cmd: '/pdf extract <path>', desc: 'Put the PDF text into the chat.' },
      { cmd: '/pdf summarize <path>', desc: 'Summarise a PDF in the chat.' },
      { cmd: '/pdf ask <path> <question>', desc: 'Ask about a PDF in the chat.' },
    ],
    [{ problem: 'A scanned PDF gives no text.', fix: 'Scans are images; use the OCR module on them first.' }],
  ),
  ocr: addon(
    'People who work with scans, photos of documents and screenshots.',
    'Turn pictures of text into text you can edit and search.',
    'Reads the text in images and scanned documents on your machine.',
    [{ surface: 'Files page', steps: ['Select an image in the file list.', 'Run /ocr extract with its path.'] }],
    ['Read the text in this receipt.', 'Extract the table from this screenshot.'],
    [
      { cmd: '/ocr check', desc: 'Check that the OCR engine is ready.' },
      { cmd: '/ocr extract <path>', desc: 'Print the text found in an image.' },
    ],
    [{ cmd: '/ocr extract <path>', desc: 'Put the text of an image into the chat.' }],
    [{ problem: 'The text is garbled.', fix: 'Use a sharper image with the text upright.' }],
  ),
  youtube: addon(
    'Learners and researchers who watch long videos.',
    'Read a video instead of watching it.',
    'Fetches a video\'s transcript and turns it into summaries and chapters.',
    [{ surface: 'VORA Chat', steps: ['Paste the video address after /youtube summary.', 'Ask follow-up questions in the chat.'] }],
    ['Summarise this talk in five bullets.', 'List the chapters of this video.'],
    [
      { cmd: '/youtube transcript <url>', desc: 'Print the transcript.' },
      { cmd: '/youtube summary <url>', desc: 'Summarise the video.' },
      { cmd: '/youtube chapters <url>', desc: 'List chapters with times.' },
      { cmd: '/youtube check', desc: 'Check that transcripts can be fetched.' },
    ],
    [
      { cmd: '/youtube transcript <url>', desc: 'Put the transcript into the chat.' },
      { cmd: '/youtube summary <url>', desc: 'Summarise the video in the chat.' },
    ],
    [{ problem: 'No transcript is found.', fix: 'The video may have captions turned off; try another video.' }],
  ),
  email: addon(
    'Anyone who spends too long on e-mail replies.',
    'Draft clear replies in your own tone.',
    'Drafts new e-mails and replies to threads you paste.',
    [{ surface: 'VORA Chat', steps: ['Type /email draft and describe what you want to say.', 'Copy the draft into your mail program.'] }],
    ['Draft a polite reminder about the unpaid invoice.', 'Reply to this thread and accept the meeting.'],
    [
      { cmd: '/email draft', desc: 'Draft a new e-mail.' },
      { cmd: '/email check', desc: 'Check that the module is ready.' },
    ],
    [
      { cmd: '/email draft', desc: 'Draft an e-mail in the chat.' },
      { cmd: '/email reply <thread>', desc: 'Draft a reply to a pasted thread.' },
    ],
    [{ problem: 'The draft is too long.', fix: 'Ask for "three sentences at most".' }],
  ),
  leadgen: addon(
    'Sales people and agencies looking for new customers.',
    'Build a first list of prospects in minutes.',
    'Searches public business listings by industry and location and returns a lead list.',
    [{ surface: 'Dashboard', steps: ['Open Your Tools and expand Lead Generation.', 'Enter an industry and a location and click Use.'] }],
    ['Find dentists in Leeds.', 'List coffee roasters in Portland.'],
    [
      { cmd: '/leadgen search <industry> in <location>', desc: 'Search for businesses.' },
      { cmd: '/leadgen check', desc: 'Check the search service.' },
    ],
    [{ cmd: '@leadgen search <industry> in <location>', desc: 'Search from the chat.' }],
    [{ problem: 'Few results.', fix: 'Use a broader industry word or a larger area.' }],
  ),
  crm: addon(
    'Teams that keep their contacts in a CRM.',
    'Push contacts found in chats to your CRM without copying by hand.',
    'Connects to your CRM, previews and pushes contacts and audits what was synced.',
    [
      { surface: 'Settings → Modules → CRM Sync', steps: ['Pick your CRM from the list of targets.', 'Connect it with its API key.', 'Run a test push.'] },
      { surface: 'VORA Chat', steps: ['Ask VORA to extract a contact.', 'Type /crm push to send it.'] },
    ],
    ['Push this contact to the CRM.', 'Which contacts were synced today?'],
    [
      { cmd: '/crm check', desc: 'Check the connection.' },
      { cmd: '/crm list_targets', desc: 'List the CRMs that can be connected.' },
      { cmd: '/crm connect <target>', desc: 'Connect a CRM.' },
      { cmd: '/crm preview <contact_json>', desc: 'Show what would be sent.' },
      { cmd: '/crm push <contact_json>', desc: 'Send a contact.' },
      { cmd: '/crm sync_recent', desc: 'Send recently found contacts.' },
      { cmd: '/crm audit', desc: 'Show what was synced.' },
    ],
    [
      { cmd: '/crm push', desc: 'Push the last contact.' },
      { cmd: '/crm sync_recent', desc: 'Sync recent contacts.' },
      { cmd: '/crm audit', desc: 'Show the sync log.' },
    ],
    [
      { problem: 'Push fails with an authorisation error.', fix: 'Reconnect the CRM in Settings → Modules → CRM Sync with a fresh key.' },
      { problem: 'Duplicates appear.', fix: 'Run /crm preview first; contacts are matched by e-mail address.' },
    ],
  ),
  tts: addon(
    'Anyone who reads more by listening than by looking — multitaskers, accessibility users, long technical responses, hands-free chat.',
    'Listen to long answers while you do something else.',
    "Read VORA's responses aloud in chat. Multiple voices, configurable speed. Bundled eSpeak NG runs offline — no audio leaves your machine.",
    [
      {
        surface: 'VORA Chat',
        steps: [
          "After installing TTS, you'll see a 🔊 button next to each AI response.",
          'Click it to hear the response; click again to stop.',
          'Type /tts to turn the buttons on or off.',
        ],
      },
      {
        surface: 'Settings → Modules → Text-to-Speech',
        steps: [
          'Open the Text-to-Speech section.',
          'Pick a voice from the list.',
          'Drag the speed slider (default 175 words per minute; lower for slower, higher for faster).',
        ],
      },
    ],
    ['Read this answer aloud.', 'Use a slower voice for long answers.', 'Save this summary as a WAV file.', 'Switch to a British voice.'],
    [
      { cmd: '/tts check', desc: 'Check that the speech engine is ready.' },
      { cmd: '/tts speak <text>', desc: 'Speak the text.' },
      { cmd: '/tts save <text> <path.wav>', desc: 'Save the spoken text as a WAV file.' },
      { cmd: '/tts set_voice <name>', desc: 'Choose the voice.' },
      { cmd: '/tts set_speed <wpm>', desc: 'Set speaking speed in words per minute. Default 175. Try 130 for slower, 220 for faster.' },
    ],
    [{ cmd: '/tts', desc: 'Toggle the per-response 🔊 button on/off. When on, every VORA response gets a speak button.' }],
    [
      {
        problem: 'Voice is too fast / too slow.',
        fix: 'Open Settings → Modules → Text-to-Speech and drag the speed slider. Or run /tts set_speed 130 (slower) or /tts set_speed 220 (faster).',
      },
      { problem: 'No sound.', fix: 'Check the system output device and volume, then run /tts check.' },
      { problem: 'The 🔊 button is missing.', fix: 'Type /tts in the chat to turn the buttons on.' },
      { problem: 'The voice sounds robotic.', fix: 'Try another voice with /tts set_voice; offline voices are simpler than cloud ones.' },
      { problem: 'Saving a WAV file fails.', fix: 'Give a full path in a folder you can write to, ending in .wav.' },
    ],
  ),
};

export function helpFor(id) {
  if (Object.prototype.hasOwnProperty.call(CLOUD_HELP, id)) return CLOUD_HELP[id];
  if (Object.prototype.hasOwnProperty.call(ADDON_HELP, id)) return ADDON_HELP[id];
  return null;
}
