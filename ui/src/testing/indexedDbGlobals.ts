// The page's IndexedDB key ranges, which the database code takes from the global scope
// as a browser offers them; each test still makes its own database factory.
import { IDBKeyRange } from 'fake-indexeddb';

globalThis.IDBKeyRange ??= IDBKeyRange;
